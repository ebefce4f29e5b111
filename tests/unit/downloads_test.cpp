// Download slots: installer names, the lenient base64 decoder, the progress percentage, and the
// begin / chunk / cancel commands on real files in a scratch temporary directory, including the
// download directories that another user could have planted.
#include "src/downloads.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_fakes.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;

namespace {

using test_files::read_file;

std::string b64(std::string_view bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

// --- names ---------------------------------------------------------------------------------

TEST(InstallerName, Table) {
    struct Case {
        std::string in;
        wsh::Result<std::string> out;
    };
    const std::string unsupported = "unsupported installer kind", bad = "bad installer name";
    const std::vector<Case> cases = {
        {"C:\\Temp\\Setup v2.EXE", "Setupv2.EXE"},
        {"../../pkg.deb", "pkg.deb"},
        {"..deb", wsh::fail(unsupported)},
        {"dir/", wsh::fail(bad)},
        {"dir\\", wsh::fail(bad)},
        {"", wsh::fail(bad)},
        {"...", wsh::fail(bad)},
        {"\xd9\x88\xd9\x84\xd9\x85\xd9\x88.deb", wsh::fail(unsupported)},
        {"x.tar.gz", wsh::fail(unsupported)},
        {"App.AppImage", "App.AppImage"},
        {"a.MSI", "a.MSI"},
        {"..tool.appimage..", "tool.appimage"},
        {"we ird!@#$%^&*()+=name.deb", "weirdname.deb"},
        {"a/b\\c/d_e-f.1.exe", "d_e-f.1.exe"},
        {"tab\there.deb", "tabhere.deb"},
        {"pkg.deb.txt", wsh::fail(unsupported)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(velmo::check_installer_name(c.in), c.out);
    }
}

TEST(InstallerName, AtMost128BytesAfterCleaning) {
    const std::string fits = std::string(124, 'a') + ".deb";  // 128 bytes
    EXPECT_EQ(velmo::check_installer_name(fits), fits);
    EXPECT_EQ(velmo::check_installer_name("a" + fits), wsh::fail("bad installer name"));
    // Dropped characters and the dots cut from the ends do not count.
    EXPECT_EQ(velmo::check_installer_name("..  " + fits + " ..!"), fits);
    EXPECT_EQ(velmo::check_installer_name("x/" + std::string(300, ' ') + fits), fits);
}

// --- base64 --------------------------------------------------------------------------------

TEST(Base64, Table) {
    struct Case {
        std::string in;
        wsh::Result<std::string> out;
    };
    const auto bad = wsh::fail("bad base64");
    const std::vector<Case> cases = {
        {"QUJD", "ABC"},
        {"QQ", "A"},
        {"QQ==", "A"},
        {"QR", "A"},
        {"Q", ""},
        {"", ""},
        {"QUJD\nREVG", "ABCDEF"},
        {" Q\tU\rJ\nD ", "ABC"},
        {"QQ=!!", "A"},
        {"=QUJD", ""},
        {"QUJD=\x80\xff", "ABC"},
        {"QUJ-", bad},
        {"QUJ\v", bad},
        {"QUJ\f", bad},
        {"QUJ_", bad},
        {"QUJD\xc3\xa9", bad},
        {std::string("QU\0JD", 5), bad},
        // A long run for the grouped path, broken by a blank and by a bad byte at its end.
        {"QUJDREVGR0hJ", "ABCDEFGHI"},
        {"QUJDREVG R0hJ", "ABCDEFGHI"},
        {"QUJDREVGR0hJ*", bad},
        {"QUJDREVGR0hJQUJDREVGR0hJQUJD", "ABCDEFGHIABCDEFGHIABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto got = velmo::decode_base64(c.in);
        if (!c.out) {
            EXPECT_EQ(got.error(), c.out.error());
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->view(), *c.out);
    }
}

// Random bytes through a standard encoder, with blanks put anywhere, come back whole; a text
// cut anywhere gives the bytes its whole characters carry.
TEST(Base64, RoundTripsAgainstAStandardEncoder) {
    std::mt19937 random(20261231);
    for (int round = 0; round < 400; ++round) {
        std::string bytes(random() % 3000, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        const std::string encoded = b64(bytes);
        std::string spaced;
        for (char c : encoded) {
            if (random() % 7 == 0) spaced.push_back(" \t\r\n"[random() % 4]);
            spaced.push_back(c);
        }
        auto got = velmo::decode_base64(spaced);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->view(), bytes) << "round " << round;

        const std::size_t cut = encoded.empty() ? 0 : random() % encoded.size();
        std::string head = encoded.substr(0, cut);
        const std::size_t digits = head.find('=') == std::string::npos ? head.size() : head.find('=');
        auto part = velmo::decode_base64(head);
        ASSERT_TRUE(part);
        ASSERT_EQ(part->view(), bytes.substr(0, digits * 6 / 8)) << "round " << round;
    }
}

// The rules read one byte at a time, as plainly as they are stated.
wsh::Result<std::string> reference_decode(std::string_view text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        if (c == '=') break;
        const auto v = alphabet.find(c);
        if (v == std::string::npos) return wsh::fail("bad base64");
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

// Every byte value at every place of a long run of digits: the grouped paths agree with the rules.
TEST(Base64, EveryByteAnywhereInARunAgreesWithTheRules) {
    std::mt19937 random(7);
    std::string run;
    for (int i = 0; i < 100; ++i)
        run.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[random() % 64]);
    for (std::size_t at = 0; at < run.size(); ++at) {
        for (int b = 0; b < 256; ++b) {
            std::string text = run;
            text[at] = static_cast<char>(b);
            auto got = velmo::decode_base64(text);
            const auto expected = reference_decode(text);
            ASSERT_EQ(got.has_value(), expected.has_value()) << "byte " << b << " at " << at;
            if (got) {
                ASSERT_EQ(got->view(), *expected) << "byte " << b << " at " << at;
            }
        }
    }
    // Long texts without blanks, of every length around the block sizes.
    for (std::size_t n = 0; n < 300; ++n) {
        std::string bytes(n, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        auto got = velmo::decode_base64(b64(bytes));
        ASSERT_TRUE(got);
        ASSERT_EQ(got->view(), bytes) << n;
    }
}

// --- percent -------------------------------------------------------------------------------

TEST(Progress, Percent) {
    struct Case {
        std::uint64_t written, total;
        std::int32_t percent;
    };
    const std::vector<Case> cases = {
        {0, 0, -1},   {5, 0, -1},   {1, 200, 1},      {5, 8, 63},           {1, 8, 13},
        {9, 8, 100},  {0, 8, 0},    {8, 8, 100},      {1, 3, 33},           {2, 3, 67},
        {1, 1000, 0}, {5, 1000, 1}, {995, 1000, 100}, {UINT64_MAX, 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + "/" + std::to_string(c.total));
        EXPECT_EQ(velmo::progress_percent(c.written, c.total), c.percent);
    }
}

// --- slot commands on files ------------------------------------------------------------------

// An application that keeps every event payload, as text in the order its keys were given.
class EventApp : public core_fakes::RecordingApp {
public:
    std::vector<std::pair<std::string, std::string>> events;
    wsh::Result<void> emit_ordered(std::string_view event, const wsh::OrderedJson& payload) override {
        events.emplace_back(std::string(event), payload.dump());
        return {};
    }
};

class SlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/downloads-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        tmp_ = dir_template;
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        fs::remove_all(tmp_);
        unsetenv("TMPDIR");
    }

    std::string begin(std::string_view name, std::optional<std::uint64_t> total = std::nullopt) {
        auto got = velmo::download_begin(slot_, velmo::update_dir(), name, total);
        EXPECT_TRUE(got) << got.error();
        return got ? got->get<std::string>() : std::string();
    }
    wsh::Result<wsh::Json> chunk(std::string_view bytes) {
        return velmo::download_chunk(slot_, &app_, b64(bytes));
    }

    fs::path tmp_;
    velmo::UpdateSlot slot_;
    EventApp app_;
};

TEST_F(SlotTest, BeginCreatesAPrivateEmptyFileAndChunksAppend) {
    const std::string path = begin("../Setup v1.AppImage", 11);
    EXPECT_EQ(path, (tmp_ / "velmo-update" / "Setupv1.AppImage").string());
    struct stat st {};
    ASSERT_EQ(lstat((tmp_ / "velmo-update").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(chunk("hello "), wsh::Json(6));
    EXPECT_EQ(chunk(""), wsh::Json(6));
    EXPECT_EQ(chunk("world"), wsh::Json(11));
    EXPECT_EQ(read_file(path), "hello world");
    EXPECT_EQ(slot_.written, 11u);
    EXPECT_EQ(slot_.total, 11u);
    // Every chunk tells the pages, the empty one too; the keys keep their fixed order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"velmo://update-progress", R"({"received":6,"total":11,"percent":55})"},
        {"velmo://update-progress", R"({"received":6,"total":11,"percent":55})"},
        {"velmo://update-progress", R"({"received":11,"total":11,"percent":100})"},
    };
    EXPECT_EQ(app_.events, expected);
}

TEST_F(SlotTest, ASecondBeginStartsOverAndTheSameNameEmptiesTheFile) {
    const std::string first = begin("a.deb");
    ASSERT_TRUE(chunk("first"));
    const std::string second = begin("b.deb", 3);
    EXPECT_EQ(slot_.written, 0u);
    ASSERT_TRUE(chunk("xyz"));
    EXPECT_EQ(read_file(first), "first");
    EXPECT_EQ(read_file(second), "xyz");
    EXPECT_EQ(begin("a.deb"), first);
    EXPECT_EQ(read_file(first), "");
    EXPECT_EQ(slot_.total, 0u);
}

TEST_F(SlotTest, RefusalsLeaveSlotAndFileAsTheyWere) {
    EXPECT_EQ(chunk("x"), wsh::fail("no download in progress"));
    EXPECT_EQ(velmo::download_begin(slot_, velmo::update_dir(), "x.zip", 5),
              wsh::fail("unsupported installer kind"));
    EXPECT_FALSE(fs::exists(tmp_ / "velmo-update"));
    const std::string path = begin("a.exe", 4);
    ASSERT_TRUE(chunk("ab"));
    EXPECT_EQ(velmo::download_chunk(slot_, &app_, "YWJj-"), wsh::fail("bad base64"));
    EXPECT_EQ(read_file(path), "ab");
    EXPECT_EQ(slot_.written, 2u);
    // Deleted from outside: the system's text, and the file is not made again.
    fs::remove(path);
    EXPECT_EQ(chunk("cd"), wsh::fail(std::string(std::strerror(ENOENT))));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(slot_.written, 2u);
    EXPECT_EQ(app_.events.size(), 1u);
}

// A chunk that would take the download past the size it was announced with is refused whole;
// without an announced size there is no limit.
TEST_F(SlotTest, ChunksPastTheAnnouncedSizeAreRefused) {
    const std::string path = begin("a.deb", 4);
    const auto past = wsh::fail("chunk past the announced size");
    EXPECT_EQ(chunk("abcde"), past);
    EXPECT_EQ(chunk("ab"), wsh::Json(2));
    EXPECT_EQ(chunk("cde"), past);
    EXPECT_EQ(chunk("cd"), wsh::Json(4));
    EXPECT_EQ(chunk(""), wsh::Json(4));
    EXPECT_EQ(chunk("e"), past);
    EXPECT_EQ(read_file(path), "abcd");
    EXPECT_EQ(slot_.written, 4u);
    EXPECT_EQ(app_.events.size(), 3u);  // a refused chunk tells no page
    begin("b.deb");
    EXPECT_EQ(chunk(std::string(1 << 16, 'x')), wsh::Json(1 << 16));
}

TEST_F(SlotTest, AFileSwappedForALinkIsNotWrittenThrough) {
    const std::string path = begin("a.deb");
    const fs::path elsewhere = tmp_ / "elsewhere";
    { std::ofstream(elsewhere) << "keep"; }
    fs::remove(path);
    fs::create_symlink(elsewhere, path);
    EXPECT_FALSE(chunk("evil"));
    EXPECT_EQ(read_file(elsewhere), "keep");
    EXPECT_FALSE(velmo::download_begin(slot_, velmo::update_dir(), "a.deb", std::nullopt));
    EXPECT_EQ(read_file(elsewhere), "keep");
}

// A download directory somebody else made first, one others may use, a link or a file in its place:
// refused, nothing made in it, and the download goes to a private directory of this user's
// instead: under XDG_RUNTIME_DIR, or without one, the name with the user id beside it.
TEST_F(SlotTest, PlantedDownloadDirectoriesAreRefusedForAPrivateOne) {
    const fs::path dir = tmp_ / "velmo-update";
    const fs::path target = tmp_ / "target";
    const fs::path runtime = tmp_ / "run";
    const fs::path by_uid = tmp_ / ("velmo-update-" + std::to_string(geteuid()));
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved_runtime = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string refusal;
    };
    const std::string denied = std::strerror(EPERM);
    const std::vector<Case> cases = {
        {"another user's", [&] { fs::create_directory(dir), (void)chown(dir.c_str(), 4242, 4242); }, denied},
        {"world-writable", [&] { fs::create_directory(dir), fs::permissions(dir, fs::perms(0777)); }, denied},
        {"group-writable", [&] { fs::create_directory(dir), fs::permissions(dir, fs::perms(0770)); }, denied},
        {"this user's, readable by others",
         [&] { fs::create_directory(dir), fs::permissions(dir, fs::perms(0755)); }, denied},
        {"a link", [&] { fs::create_directory(target), fs::create_directory_symlink(target, dir); },
         std::strerror(ENOTDIR)},
        {"a file", [&] { std::ofstream(dir) << "x"; }, std::strerror(ENOTDIR)},
        {"a fifo", [&] { ASSERT_EQ(mkfifo(dir.c_str(), 0600), 0); }, std::strerror(ENOTDIR)},
    };
    for (const bool with_runtime : {true, false}) {
        if (with_runtime)
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        const fs::path fallback = with_runtime ? runtime / "velmo-update" : by_uid;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (with_runtime ? ", XDG_RUNTIME_DIR set" : ", no XDG_RUNTIME_DIR"));
            fs::create_directory(runtime);
            fs::permissions(runtime, fs::perms(0700));
            c.plant();
            ::testing::internal::CaptureStderr();
            const auto got = velmo::download_begin(slot_, dir, "a.deb", std::nullopt);
            const std::string logged = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(got, wsh::Json((fallback / "a.deb").string()));
            EXPECT_EQ(slot_.path, fallback / "a.deb");
            EXPECT_EQ(logged, "downloads: " + dir.string() + " refused (" + c.refusal + "); using " +
                                  fallback.string() + "\n");
            struct stat st {};
            ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_FALSE(fs::exists(target / "a.deb"));
            EXPECT_FALSE(fs::exists(dir / "a.deb"));
            for (const auto& made : {dir, target, runtime, by_uid}) fs::remove_all(made);
            slot_.path.reset();
        }
    }
    // With the fallback refused as well: the refusal of the directory asked for.
    fs::create_directory(dir), (void)chown(dir.c_str(), 4242, 4242);
    std::ofstream(by_uid) << "x";
    EXPECT_EQ(velmo::download_begin(slot_, dir, "a.deb", std::nullopt), wsh::fail(denied));
    EXPECT_FALSE(slot_.path);
    if (saved_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
}

TEST_F(SlotTest, CancelDeletesThePendingFile) {
    velmo::SorvanSlot slot;
    auto path = velmo::download_begin(slot, velmo::sorvan_dir(), "p.deb", 9);
    ASSERT_TRUE(path);
    ASSERT_TRUE(velmo::download_chunk(slot, nullptr, b64("abc")));
    EXPECT_EQ(velmo::velmo_sorvan_cancel(slot), wsh::Json(nullptr));
    EXPECT_FALSE(fs::exists(path->get<std::string>()));
    EXPECT_FALSE(slot.path);
    EXPECT_EQ(slot.total, 0u);
    EXPECT_EQ(slot.written, 0u);
    // Nothing pending: still null, and the counters are reset.
    slot.total = 5;
    slot.written = 7;
    EXPECT_EQ(velmo::velmo_sorvan_cancel(slot), wsh::Json(nullptr));
    EXPECT_EQ(slot.total, 0u);
    EXPECT_EQ(slot.written, 0u);
}

TEST_F(SlotTest, AHolderThatFailedPoisonsTheSlot) {
    begin("a.deb");
    try {
        velmo::SlotLock lock(slot_);
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {
    }
    const auto poisoned = wsh::fail("state poisoned");
    EXPECT_EQ(chunk("x"), poisoned);
    EXPECT_EQ(velmo::download_begin(slot_, velmo::update_dir(), "b.deb", std::nullopt), poisoned);
    EXPECT_TRUE(fs::exists(tmp_ / "velmo-update" / "b.deb"));  // made before the lock is taken
    // A lock left normally leaves the other slot alone.
    velmo::SorvanSlot other;
    { velmo::SlotLock lock(other); }
    EXPECT_EQ(velmo::velmo_sorvan_cancel(other), wsh::Json(nullptr));
}

TEST_F(SlotTest, TheTemporaryDirectoryIsTmpdirOrTmp) {
    EXPECT_EQ(velmo::sorvan_dir(), tmp_ / "velmo-sorvan");
    unsetenv("TMPDIR");
    EXPECT_EQ(velmo::update_dir(), fs::path("/tmp/velmo-update"));
    setenv("TMPDIR", tmp_.c_str(), 1);
}

}  // namespace
