// Installing what the download slots hold: the self-update started by its kind, and catalogue
// packages through a recording pkexec or copied into a scratch home; listing and launching
// installed programs.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.hpp"
#include "src/downloads.hpp"
#include "src/sorvan.hpp"
#include "src/update.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;

namespace {

using test_files::read_file;

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    { std::ofstream(path, std::ios::binary) << text; }
    fs::permissions(path, mode);
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Waits for a file another process writes; the test fails instead of hanging.
std::string wait_for_file(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_file(path);
}

// An application that records the exit requests it gets; `exit_fails` plays a loop that is gone.
// An exit thread outlives its test, so a test that starts one takes an application that is never
// freed (`lasting()`).
class ExitApp : public core_fakes::RecordingApp {
public:
    std::atomic<int> exits{0};
    std::atomic<int> last_code{-1};
    bool exit_fails = false;
    wsh::Result<void> exit(int code) override {
        last_code = code;
        ++exits;
        if (exit_fails) return wsh::fail("the event loop is not running");
        return {};
    }
    static ExitApp& lasting() {
        // Held from a global, so the leak checker sees it as still in use.
        static auto* kept = new std::vector<ExitApp*>;
        kept->push_back(new ExitApp);
        return *kept->back();
    }
};

// A scratch TMPDIR, HOME and PATH; `tool` puts a recording program on that PATH: it writes its
// arguments, one a line, to `<name>.args` and then runs `then`.
class PackagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/packages-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        root_ = dir_template;
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "bin");
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("PATH", (root_ / "bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(root_);
    }

    fs::path tool(const std::string& name, const std::string& then = "exit 0") {
        const fs::path program = root_ / "bin" / name;
        write_file(program,
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record(name).string() +
                       ".partial'\n/bin/mv '" + record(name).string() + ".partial' '" +
                       record(name).string() + "'\n" + then + "\n",
                   fs::perms(0755));
        return program;
    }
    fs::path record(const std::string& name) const { return root_ / (name + ".args"); }

    // A download in `slot` as the chunk commands leave it: `bytes` on disk, the counters as given.
    template <class Slot>
    fs::path pending(Slot& slot, const fs::path& dir, const std::string& name, const std::string& bytes,
                     std::uint64_t written, std::uint64_t total = 0) {
        auto path = velmo::download_begin(slot, dir, name, total);
        EXPECT_TRUE(path) << path.error();
        write_file(path->template get<std::string>(), bytes);
        slot.written = written;
        return path->template get<std::string>();
    }

    fs::path root_;
    std::string saved_path_;
};

// --- self-update ---------------------------------------------------------------------------

TEST_F(PackagesTest, UpdateSizeChecksInTheirOrder) {
    struct Case {
        const char* what;
        std::size_t on_disk;
        std::uint64_t written, total;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"announced and different", 1000, 1000, 1200, "size mismatch"},
        {"short of what was pushed", 1000, 900, 0, "incomplete download"},
        {"both wrong: the file size first", 1000, 900, 1200, "incomplete download"},
        {"empty", 0, 0, 0, "incomplete download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velmo::UpdateSlot slot;
        ExitApp app;
        const auto path =
            pending(slot, velmo::update_dir(), "pkg.deb", std::string(c.on_disk, 'x'), c.written, c.total);
        EXPECT_EQ(velmo::velmo_update_install(app, slot), wsh::fail(c.answer));
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(slot.path, path);  // the slot is left as it was
    }
    velmo::UpdateSlot none;
    ExitApp app;
    EXPECT_EQ(velmo::velmo_update_install(app, none), wsh::fail("no download in progress"));
}

TEST_F(PackagesTest, UpdateDebIsHandedToXdgOpenAndTheApplicationEnds) {
    tool("xdg-open");
    velmo::UpdateSlot slot;
    ExitApp& app = ExitApp::lasting();
    const auto path = pending(slot, velmo::update_dir(), "pkg.deb", std::string(1000, 'x'), 1000);
    EXPECT_EQ(velmo::velmo_update_install(app, slot), wsh::Json(path.string()));
    EXPECT_EQ(wait_for_file(record("xdg-open")), path.string() + "\n");
    for (int i = 0; i < 300 && app.exits == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(app.exits, 1);
    EXPECT_EQ(app.last_code, 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(slot.path, path);
}

TEST_F(PackagesTest, UpdateAppImageIsMadeExecutableAndStartedWithoutArguments) {
    velmo::UpdateSlot slot;
    ExitApp& app = ExitApp::lasting();
    const std::string script =
        "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + (root_ / "started").string() + "'\n";
    const auto path = pending(slot, velmo::update_dir(), "App.AppImage", script, script.size());
    EXPECT_EQ(velmo::velmo_update_install(app, slot), wsh::Json(path.string()));
    EXPECT_EQ(wait_for_file(root_ / "started"), "0|");
    EXPECT_EQ(mode_of(path), 0755u);
}

TEST_F(PackagesTest, UpdateExeIsNotMadeExecutableSoItFailsToStart) {
    velmo::UpdateSlot slot;
    ExitApp& app = ExitApp::lasting();
    const auto path = pending(slot, velmo::update_dir(), "Setup.EXE", "MZ", 2);
    EXPECT_EQ(velmo::velmo_update_install(app, slot),
              wsh::fail(std::string("Failed to start installer: ") + std::strerror(EACCES)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(app.exits, 0);
}

TEST_F(PackagesTest, UpdateExeGetsItsSilentArguments) {
    velmo::UpdateSlot slot;
    ExitApp& app = ExitApp::lasting();
    const std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > '" + (root_ / "started").string() + "'\n";
    const auto path = pending(slot, velmo::update_dir(), "setup.msi", script, script.size());
    fs::permissions(path, fs::perms(0700));
    EXPECT_EQ(velmo::velmo_update_install(app, slot), wsh::Json(path.string()));
    EXPECT_EQ(wait_for_file(root_ / "started"), "/S|/UPDATE|/R|");
}

TEST(UpdateExit, EndsTheProcessItselfWhenTheLoopIsGone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExitApp app;
            app.exit_fails = true;
            velmo::update_exit_thread(&app);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(UpdateKind, FromTheLastComponent) {
    using velmo::InstallerKind;
    EXPECT_EQ(velmo::installer_kind("Setup.EXE"), InstallerKind::Windows);
    EXPECT_EQ(velmo::installer_kind("a.Msi"), InstallerKind::Windows);
    EXPECT_EQ(velmo::installer_kind("App.APPIMAGE"), InstallerKind::AppImage);
    EXPECT_EQ(velmo::installer_kind("pkg.deb"), InstallerKind::Other);
    EXPECT_EQ(velmo::installer_kind(""), InstallerKind::Other);
}

// --- catalogue install ------------------------------------------------------------------------

TEST_F(PackagesTest, DebianPackagesGoThroughPkexecWhateverItsEnd) {
    struct Case {
        const char* then;
        int exit;
    };
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 126", 126}, Case{"kill -9 $$", -1}}) {
        SCOPED_TRACE(c.then);
        tool("pkexec", c.then);
        velmo::SorvanSlot slot;
        const auto path = pending(slot, velmo::sorvan_dir(), "pkg.deb", "debian", 6, 6);
        EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::Json({{"exit", c.exit}}));
        EXPECT_EQ(read_file(record("pkexec")), "apt-get\ninstall\n-y\n" + path.string() + "\n");
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(slot.path);
        EXPECT_EQ(slot.written, 6u);  // the counters stay until the next begin or cancel
        fs::remove(record("pkexec"));
    }
}

TEST_F(PackagesTest, CatalogueRefusalsAndWhatStays) {
    velmo::SorvanSlot slot;
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail("no download in progress"));

    // Not a package kind: the file stays, the slot is empty all the same.
    auto path = pending(slot, velmo::sorvan_dir(), "Setup.exe", "MZ", 2);
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::string("deb")), wsh::fail("unknown package kind"));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail("no download in progress"));

    // A size that does not match: deleted, whichever count is off.
    for (auto [written, total] : {std::pair<std::uint64_t, std::uint64_t>{5, 0}, {6, 7}, {0, 0}}) {
        path = pending(slot, velmo::sorvan_dir(), "pkg.deb", written == 0 ? "" : "debian", written, total);
        EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail("incomplete download"));
        EXPECT_FALSE(fs::exists(path));
    }

    // No pkexec to start: the system's text, and the download stays.
    path = pending(slot, velmo::sorvan_dir(), "pkg.deb", "debian", 6);
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail(std::string(std::strerror(ENOENT))));
    EXPECT_TRUE(fs::exists(path));

    // An AppImage without a home stays too.
    path = pending(slot, velmo::sorvan_dir(), "App.AppImage", "elf", 3);
    unsetenv("HOME");
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail("no home"));
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(PackagesTest, AppImagesAreCopiedIntoApplicationsAndReplaced) {
    velmo::SorvanSlot slot;
    const fs::path apps = root_ / "home" / "Applications";
    auto path = pending(slot, velmo::sorvan_dir(), "App.AppImage", "first", 5, 5);
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt),
              wsh::Json({{"exit", 0}, {"path", (apps / "App.AppImage").string()}}));
    EXPECT_EQ(read_file(apps / "App.AppImage"), "first");
    EXPECT_EQ(mode_of(apps / "App.AppImage"), 0755u);
    EXPECT_FALSE(fs::exists(path));
    pending(slot, velmo::sorvan_dir(), "App.AppImage", "second!", 7);
    ASSERT_TRUE(velmo::velmo_sorvan_install(slot, std::nullopt));
    EXPECT_EQ(read_file(apps / "App.AppImage"), "second!");

    // The kind argument wins over the name, in any case; such a copy is not listed.
    path = pending(slot, velmo::sorvan_dir(), "pkg.deb", "deb-as-appimage", 15);
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::string("AppImage")),
              wsh::Json({{"exit", 0}, {"path", (apps / "pkg.deb").string()}}));
    EXPECT_EQ(mode_of(apps / "pkg.deb"), 0755u);
    const auto listed = velmo::sorvan_list_installed();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["key"], "App.AppImage");
}

TEST_F(PackagesTest, AFileSwappedAfterTheChunksIsNotInstalled) {
    tool("pkexec");
    velmo::SorvanSlot slot;
    const auto path = pending(slot, velmo::sorvan_dir(), "pkg.deb", "debian", 6);
    const fs::path elsewhere = root_ / "elsewhere.deb";
    write_file(elsewhere, "planted");
    fs::remove(path);
    fs::create_symlink(elsewhere, path);
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail("incomplete download"));
    EXPECT_FALSE(fs::exists(record("pkexec")));
    EXPECT_EQ(read_file(elsewhere), "planted");
}

// --- listing and launch ------------------------------------------------------------------------

TEST(AppImageNames, VersionAndName) {
    struct Case {
        const char* key;
        const char* name;
        const char* version;
    };
    const std::vector<Case> cases = {
        {"Tool-2.3.1-x86_64.AppImage", "Tool-2.3.1-x86_64", "2.3.1"},
        {"Tool_x86_64.AppImage", "Tool_x86_64", "64"},
        {"App.2024.AppImage", "App.2024", ""},
        {"App-3.AppImage", "App-3", "3"},
        {"App-1..2.AppImage", "App-1..2", "1..2"},
        {"tool-1.0.appimage", "tool-1.0.appimage", "1.0"},
        {"X.AppImage.AppImage", "X", ""},
        {".AppImage", "", ""},
        {"v10.2.AppImage", "v10.2", "10.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(velmo::appimage_name(c.key), c.name);
        EXPECT_EQ(velmo::appimage_version(c.key), c.version);
    }
}

TEST_F(PackagesTest, ListingShowsTheAppImagesOfApplications) {
    EXPECT_EQ(velmo::sorvan_list_installed(), wsh::Json::array());  // no directory yet
    const fs::path apps = root_ / "home" / "Applications";
    fs::create_directories(apps / "Dir-1.0.AppImage");
    for (const char* name : {"Tool-2.3.1-x86_64.AppImage", "tool-1.0.appimage", "notes.txt", "pkg.deb"})
        write_file(apps / name, "x");
    write_file(apps / "Bad\xff-1.2.AppImage", "x");
    auto listed = velmo::sorvan_list_installed();
    std::vector<std::string> rows;
    for (const auto& entry : listed) rows.push_back(entry.dump());
    std::sort(rows.begin(), rows.end());
    const std::string at = apps.string() + "/";
    const std::vector<std::string> expected = {
        wsh::Json({{"key", "Bad\xef\xbf\xbd-1.2.AppImage"},
                   {"location", at + "Bad\xef\xbf\xbd-1.2.AppImage"},
                   {"name", "Bad\xef\xbf\xbd-1.2"},
                   {"version", "1.2"}})
            .dump(),
        wsh::Json({{"key", "Dir-1.0.AppImage"},
                   {"location", at + "Dir-1.0.AppImage"},
                   {"name", "Dir-1.0"},
                   {"version", "1.0"}})
            .dump(),
        wsh::Json({{"key", "Tool-2.3.1-x86_64.AppImage"},
                   {"location", at + "Tool-2.3.1-x86_64.AppImage"},
                   {"name", "Tool-2.3.1-x86_64"},
                   {"version", "2.3.1"}})
            .dump(),
        wsh::Json({{"key", "tool-1.0.appimage"},
                   {"location", at + "tool-1.0.appimage"},
                   {"name", "tool-1.0.appimage"},
                   {"version", "1.0"}})
            .dump(),
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(velmo::velmo_sorvan_installed(), listed);
    unsetenv("HOME");
    EXPECT_EQ(velmo::sorvan_list_installed(), wsh::Json::array());
}

TEST_F(PackagesTest, LaunchTestsTheNameThenStartsThePath) {
    const fs::path apps = root_ / "home" / "Velmo Apps";
    fs::create_directories(apps / "velmo-dir");
    const fs::path program = apps / "run";
    write_file(program, "#!/bin/sh\nprintf '%s|' \"$#\" > '" + (root_ / "launched").string() + "'\n",
               fs::perms(0755));
    EXPECT_EQ(velmo::velmo_sorvan_launch("\"\"" + program.string() + "\""), wsh::Json(nullptr));
    EXPECT_EQ(wait_for_file(root_ / "launched"), "0|");

    EXPECT_EQ(velmo::velmo_sorvan_launch("/usr/bin/other-tool"), wsh::fail("not a Velmo program"));
    EXPECT_EQ(velmo::velmo_sorvan_launch("/opt/VELMO/missing"), wsh::fail("not installed"));
    EXPECT_EQ(velmo::velmo_sorvan_launch("/opt/ولمو/missing"), wsh::fail("not installed"));
    EXPECT_EQ(velmo::velmo_sorvan_launch((apps / "velmo-dir").string()),
              wsh::fail(std::string(std::strerror(EACCES))));
    // The name test sees the whole text, so the path started must be the whole text too.
    EXPECT_EQ(velmo::velmo_sorvan_launch(program.string() + std::string("\0velmo", 6)),
              wsh::fail("not installed"));
}

}  // namespace
