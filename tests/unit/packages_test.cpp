// Installing what the download slots hold: the self-update started by its kind, and catalogue
// packages through a recording pkexec or copied into a scratch home; listing and launching
// installed programs.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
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

// Where an install sets a download aside: a fresh ".install-" directory of the download directory,
// under the download's own name.
bool set_aside_in(const fs::path& got, const fs::path& dir, const std::string& name) {
    return got.filename() == name && got.parent_path().parent_path() == dir &&
           got.parent_path().filename().string().starts_with(".install-");
}

// The files set aside in a download directory.
std::vector<fs::path> set_aside_files(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& holder : fs::directory_iterator(dir))
        for (const auto& file : fs::directory_iterator(holder.path())) found.push_back(file.path());
    return found;
}

// The exit thread's wait, recorded instead of slept: the delay asked for, in nanoseconds.
std::atomic<std::int64_t> asked_exit_delay{-1};
void record_exit_delay(std::chrono::nanoseconds delay) {
    asked_exit_delay = delay.count();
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
        // Installers started here end their application at once, having asked for the delay.
        asked_exit_delay = -1;
        velmo::update_exit_sleep = record_exit_delay;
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

TEST_F(PackagesTest, UpdateDebIsHandedToXdgOpenAndTheApplicationEndsAfterTheDelay) {
    tool("xdg-open");
    velmo::UpdateSlot slot;
    ExitApp& app = ExitApp::lasting();
    const auto path = pending(slot, velmo::update_dir(), "pkg.deb", std::string(1000, 'x'), 1000);
    const auto answer = velmo::velmo_update_install(app, slot);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path started = answer->get<std::string>();
    EXPECT_TRUE(set_aside_in(started, velmo::update_dir(), "pkg.deb")) << started;
    EXPECT_EQ(wait_for_file(record("xdg-open")), started.string() + "\n");
    for (int i = 0; i < 300 && app.exits == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(asked_exit_delay, 900'000'000);
    EXPECT_EQ(app.exits, 1);
    EXPECT_EQ(app.last_code, 0);
    EXPECT_EQ(read_file(started), std::string(1000, 'x'));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(slot.path);
    EXPECT_EQ(slot.written, 1000u);
}

// What a script installer sees: its own path in the private directory as "$0", the shell's
// standard input, the null device for its output, and no other descriptor of the shell's.
TEST_F(PackagesTest, UpdateAppImageIsMadeExecutableAndStartedByItsPathAlone) {
    velmo::UpdateSlot slot;
    ExitApp& app = ExitApp::lasting();
    const fs::path marker = root_ / "marker";
    write_file(marker, "");
    const int leaked = ::open(marker.c_str(), O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaked, 0);
    const std::string out = (root_ / "started").string();
    const std::string script =
        "#!/bin/sh\nPATH=/usr/bin:/bin\nfds=$(for f in /proc/$$/fd/*; do readlink \"$f\"; done)\n"
        "printf '%s\\n' \"$0\" \"$(dirname \"$0\")\" \"$#\" \"$(readlink /proc/$$/fd/0)\" "
        "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" \"$fds\" > '" +
        out + ".partial'\nmv '" + out + ".partial' '" + out + "'\n";
    const auto path = pending(slot, velmo::update_dir(), "App.AppImage", script, script.size());
    const auto answer = velmo::velmo_update_install(app, slot);
    ::close(leaked);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path started = answer->get<std::string>();
    EXPECT_TRUE(set_aside_in(started, velmo::update_dir(), "App.AppImage")) << started;
    std::istringstream seen(wait_for_file(root_ / "started"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(seen, line)) lines.push_back(line);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], started.string());
    EXPECT_EQ(lines[1], started.parent_path().string());
    EXPECT_EQ(lines[2], "0");
    EXPECT_EQ(lines[3], fs::read_symlink("/proc/self/fd/0").string());
    EXPECT_EQ(lines[4], "/dev/null");
    EXPECT_EQ(lines[5], "/dev/null");
    for (std::size_t i = 6; i < lines.size(); ++i) EXPECT_NE(lines[i], marker.string());
    EXPECT_EQ(mode_of(started), 0755u);
}

// Once started, the download is out of the slot's reach: a chunk finds none, and a begin of the
// same name makes a new file. A second download installed before the exit starts a second installer.
TEST_F(PackagesTest, AfterAnUpdateInstallTheSlotIsEmptyAndTheInstallerUntouched) {
    velmo::UpdateSlot slot;
    ExitApp& app = ExitApp::lasting();
    auto script = [&](const char* run) {
        return "#!/bin/sh\necho " + std::string(run) + " > '" + (root_ / run).string() + "'\n";
    };
    const std::string first = script("first");
    pending(slot, velmo::update_dir(), "App.AppImage", first, first.size());
    const auto answer = velmo::velmo_update_install(app, slot);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path started = answer->get<std::string>();
    EXPECT_EQ(velmo::download_chunk(slot, nullptr, "ZWNobyBwd25lZAo="), wsh::fail("no download in progress"));
    EXPECT_EQ(velmo::velmo_update_install(app, slot), wsh::fail("no download in progress"));

    const std::string second = script("second");
    const auto again = pending(slot, velmo::update_dir(), "App.AppImage", second, second.size());
    EXPECT_EQ(read_file(started), first);
    const auto answer_again = velmo::velmo_update_install(app, slot);
    ASSERT_TRUE(answer_again) << answer_again.error();
    EXPECT_NE(answer_again->get<std::string>(), started.string());
    EXPECT_EQ(wait_for_file(root_ / "first"), "first\n");
    EXPECT_EQ(wait_for_file(root_ / "second"), "second\n");
    EXPECT_EQ(read_file(started), first);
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
    EXPECT_TRUE(velmo::velmo_update_install(app, slot));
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
        const std::string args = read_file(record("pkexec"));
        ASSERT_TRUE(args.starts_with("apt-get\ninstall\n-y\n")) << args;
        EXPECT_TRUE(set_aside_in(args.substr(19, args.size() - 20), velmo::sorvan_dir(), "pkg.deb")) << args;
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::is_empty(velmo::sorvan_dir()));  // the set-aside directory goes with the file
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
    auto kept = set_aside_files(velmo::sorvan_dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(set_aside_in(kept[0], velmo::sorvan_dir(), "Setup.exe"));
    fs::remove_all(kept[0].parent_path());
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail("no download in progress"));

    // A size that does not match: deleted, whichever count is off.
    for (auto [written, total] : {std::pair<std::uint64_t, std::uint64_t>{5, 0}, {6, 7}, {0, 0}}) {
        path = pending(slot, velmo::sorvan_dir(), "pkg.deb", written == 0 ? "" : "debian", written, total);
        EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail("incomplete download"));
        EXPECT_FALSE(fs::exists(path));
    }

    // No pkexec to start: the system's text, and the download stays.
    // No pkexec to start, or no wait for it: the system's text, and the download stays.
    auto kept_after = [&](const char* what, int err) {
        SCOPED_TRACE(what);
        pending(slot, velmo::sorvan_dir(), "pkg.deb", "debian", 6);
        const bool ignore = err == ECHILD;
        if (ignore) ::signal(SIGCHLD, SIG_IGN);
        const auto answer = velmo::velmo_sorvan_install(slot, std::nullopt);
        if (ignore) ::signal(SIGCHLD, SIG_DFL);
        EXPECT_EQ(answer, wsh::fail(std::string(std::strerror(err))));
        kept = set_aside_files(velmo::sorvan_dir());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), "debian");
        fs::remove_all(kept[0].parent_path());
    };
    kept_after("no pkexec", ENOENT);
    tool("pkexec");
    kept_after("SIGCHLD ignored by whoever started the shell", ECHILD);

    // An AppImage without a home stays too.
    pending(slot, velmo::sorvan_dir(), "App.AppImage", "elf", 3);
    unsetenv("HOME");
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::nullopt), wsh::fail("no home"));
    EXPECT_EQ(set_aside_files(velmo::sorvan_dir()).size(), 1u);
}

// While pkexec waits for its prompt, the page begins a download of the same name and pushes other
// bytes: apt-get still reads what was measured, and the install's delete leaves the new download.
TEST_F(PackagesTest, TheMeasuredPackageIsTheOneInstalled) {
    const fs::path release = root_ / "release";
    tool("pkexec", "while [ ! -e '" + release.string() +
                       "' ]; do /bin/sleep 0.02; done\n/bin/cat \"$4\" > '" + (root_ / "installed").string() +
                       "'");
    velmo::SorvanSlot slot;
    pending(slot, velmo::sorvan_dir(), "pkg.deb", "first!", 6, 6);
    wsh::Result<wsh::Json> answer = wsh::fail("not answered");
    std::thread install([&] { answer = velmo::velmo_sorvan_install(slot, std::nullopt); });
    wait_for_file(record("pkexec"));
    const auto second = velmo::download_begin(slot, velmo::sorvan_dir(), "pkg.deb", 6);
    ASSERT_TRUE(second);
    EXPECT_EQ(velmo::download_chunk(slot, nullptr, "c2Vjb25k"), wsh::Json(6));  // "second"
    write_file(release, "");
    install.join();
    EXPECT_EQ(answer, wsh::Json({{"exit", 0}}));
    EXPECT_EQ(read_file(root_ / "installed"), "first!");
    EXPECT_EQ(read_file(second->get<std::string>()), "second");
    EXPECT_EQ(slot.path, fs::path(second->get<std::string>()));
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

    // A link at the destination is replaced, not written through.
    const fs::path bashrc = root_ / "home" / ".bashrc";
    write_file(bashrc, "# mine\n");
    fs::remove(apps / "App.AppImage");
    fs::create_symlink(bashrc, apps / "App.AppImage");
    pending(slot, velmo::sorvan_dir(), "App.AppImage", "third", 5);
    ASSERT_TRUE(velmo::velmo_sorvan_install(slot, std::nullopt));
    EXPECT_EQ(read_file(bashrc), "# mine\n");
    EXPECT_EQ(mode_of(bashrc), 0644u);
    EXPECT_FALSE(fs::is_symlink(apps / "App.AppImage"));
    EXPECT_EQ(read_file(apps / "App.AppImage"), "third");
    EXPECT_EQ(mode_of(apps / "App.AppImage"), 0755u);

    // The kind argument wins over the name, in any case; such a copy is not listed.
    path = pending(slot, velmo::sorvan_dir(), "pkg.deb", "deb-as-appimage", 15);
    EXPECT_EQ(velmo::velmo_sorvan_install(slot, std::string("AppImage")),
              wsh::Json({{"exit", 0}, {"path", (apps / "pkg.deb").string()}}));
    EXPECT_EQ(mode_of(apps / "pkg.deb"), 0755u);
    const auto listed = velmo::sorvan_list_installed();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["key"], "App.AppImage");
    EXPECT_TRUE(fs::is_empty(velmo::sorvan_dir()));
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
