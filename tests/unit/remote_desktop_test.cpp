// Remote-desktop commands against recording stand-ins: an engine in the `engine` directory next to
// this test program, and `systemctl` and `pkexec` first (and alone) on PATH. The commands are run
// with a remote-desktop panel address, as that panel's build runs them, and with this build's own.
#include "src/remote_desktop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.hpp"
#include "src/dispatch.hpp"
#include "src/proc.hpp"
#include "src/settings.hpp"
#include "wsh/invoke.hpp"

namespace fs = std::filesystem;
using wsh::Json;

namespace {

constexpr const char* kNotThePanel = "not the remote-desktop app";

// This build's panel address with the remote-desktop panel in place of its own.
std::string remote_panel() {
    std::string address = velmo::panel_address();
    const auto at = address.find("/app/");
    const auto end = address.find_first_of("/?#", at + 5);
    return address.substr(0, at) + "/app/remote-desktop" +
           (end == std::string::npos ? "" : address.substr(end));
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_file(const fs::path& file, const std::string& text, fs::perms perms = fs::perms::owner_all) {
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, perms);
}

// One run of a stand-in: its name, its arguments, and what it saw of its environment.
struct ChildRun {
    std::string program;
    std::vector<std::string> args;
    std::string appdir;      // "<unset>" when the variable was not set
    std::string appdirs;     // how many APPDIR entries the child was given
    std::string stdin_path;  // what its standard input was
};

// --- pure rules --------------------------------------------------------------------------------

TEST(RemoteDesktopPanel, IsAPlainTextSearchOfThePanelAddress) {
    const std::pair<std::string, bool> cases[] = {
        {remote_panel(), true},
        {"https://www.velmo.test/app/remote-desktop", true},
        {"https://www.velmo.test/app/remote-desktop-beta?standalone=1", true},
        {"https://www.velmo.test/app/time-horlo?next=/app/remote-desktop", true},
        {velmo::panel_address(), false},
        {"https://www.velmo.test/APP/remote-desktop", false},
        {"https://www.velmo.test/app/remote_desktop", false},
        {"https://www.velmo.test/app/remote-deskto", false},
        {"", false},
    };
    for (const auto& [address, passes] : cases)
        EXPECT_EQ(velmo::is_remote_desktop_panel(address), passes) << address;
}

TEST(DecodedTrimmed, ReadsUtf8WithReplacementAndTrimsUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "engine 1.2", "engine 1.2"},
        {"ascii blanks", " \t\r\n engine \n\r\t\v\f", "engine"},
        {"inner blanks kept", "a \n b", "a \n b"},
        {"no-break and ideographic spaces", "\xc2\xa0x\xe3\x80\x80", "x"},
        {"next line U+0085", "\xc2\x85x\xc2\x85", "x"},
        {"zero width space is kept", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
        {"stray byte",
         "a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"cut sequence at the end", "ab\xe2\x82", "ab\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"replacement is not white space", " \xff ", "\xef\xbf\xbd"},
        {"only blanks", " \n\t\xc2\xa0", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(velmo::decoded_trimmed(c.bytes), c.text) << c.name;
}

// Test passwords are named, never printed.
TEST(PasswordRules, CharactersBytesAndQuotes) {
    const std::string two = "\xd8\xa8";           // U+0628, two bytes
    const std::string four = "\xf0\x9f\x98\x80";  // U+1F600, four bytes
    struct Case {
        const char* name;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {"7 characters", "abcdefg", false},
        {"8 characters", "abcdefgh", true},
        {"8 two-byte characters (16 bytes)", repeat(two, 8), true},
        {"7 four-byte characters (28 bytes)", repeat(four, 7), false},
        {"128 ascii", repeat("a", 128), true},
        {"129 ascii", repeat("a", 129), false},
        {"32 four-byte characters (128 bytes)", repeat(four, 32), true},
        {"40 four-byte characters (160 bytes)", repeat(four, 40), false},
        {"127 ascii and a two-byte character (129 bytes)", repeat("a", 127) + two, false},
        {"double quote", "abcd\"efgh", false},
        {"double quote first", "\"abcdefgh", false},
        {"apostrophe", "abcdefgh'", false},
        {"blanks and other marks are fine", "a b`c$d\\e;f", true},
        {"NUL would cut the argument short", std::string("abcd\0efgh", 9), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(velmo::password_acceptable(c.password), c.accepted) << c.name;
}

// --- engine search -----------------------------------------------------------------------------

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmo-rd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path root_;
};

using EngineSearch = TempDir;

TEST(EngineCandidates, NextToTheProgramFirstThenTheSystemLocations) {
    const std::string opt = "/opt/velmo-remote-desktop/velmoremotedesktop";
    const std::string usr = "/usr/bin/velmoremotedesktop";
    struct Case {
        std::optional<fs::path> program;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        {fs::path("/usr/lib/velmo/velmo-time-horlo"), {"/usr/lib/velmo/engine/velmoremotedesktop", opt, usr}},
        {fs::path("/velmo-time-horlo"), {"/engine/velmoremotedesktop", opt, usr}},
        {fs::path("velmo-time-horlo"), {opt, usr}},  // no parent directory
        {std::nullopt, {opt, usr}},                  // the program's path is unknown
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& path : velmo::engine_candidates(c.program)) got.push_back(path.string());
        EXPECT_EQ(got, c.candidates) << (c.program ? c.program->string() : "no program");
    }
}

TEST_F(EngineSearch, TheFirstRegularFileWinsLinksFollowed) {
    const auto file = root_ / "file";
    write_file(file, "#!/bin/sh\n");
    fs::create_directory(root_ / "directory");
    fs::create_symlink(file, root_ / "link-to-file");
    fs::create_symlink(root_ / "directory", root_ / "link-to-directory");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    fs::create_symlink(root_ / "loop-b", root_ / "loop-a");
    fs::create_symlink(root_ / "loop-a", root_ / "loop-b");
    const auto fifo = root_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(root_ / "second", "");
    write_file(root_ / "third", "");

    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"first of three files", {"file", "second", "third"}, "file"},
        {"a directory does not count", {"directory", "second", "third"}, "second"},
        {"a link to a file counts, as itself", {"link-to-file", "second"}, "link-to-file"},
        {"a link to a directory does not", {"link-to-directory", "third"}, "third"},
        {"a dangling link is absent", {"dangling", "second"}, "second"},
        {"a link loop is absent", {"loop-a", "third"}, "third"},
        {"a fifo is not a regular file", {"fifo", "third"}, "third"},
        {"missing everywhere", {"missing", "directory", "dangling"}, std::nullopt},
        {"below a file is absent", {"file/velmoremotedesktop", "third"}, "third"},
        {"empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<fs::path> candidates;
        for (const auto& name : c.candidates) candidates.push_back(root_ / name);
        const auto found = velmo::find_engine(candidates);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(*found, root_ / *c.found) << c.name;
        }
    }
}

// --- the commands against stand-ins ------------------------------------------------------------

// Every stand-in appends one record per run: fields ended by 0x1f, the record by 0x1e.
std::string recording_script(const std::string& program, const fs::path& log, const std::string& body) {
    return "#!/bin/sh\nPATH=/usr/bin:/bin\n{\n  printf '%s\\037' '" + program +
           "'\n"
           "  for a in \"$@\"; do printf '%s\\037' \"$a\"; done\n"
           "  printf '%s\\037' \"${APPDIR-<unset>}\"\n"
           "  printf '%s\\037' \"$(tr '\\000' '\\n' < /proc/$$/environ | grep -c '^APPDIR=')\"\n"
           "  printf '%s\\037' \"$(readlink /proc/$$/fd/0)\"\n"
           "  printf '\\036'\n"
           "} >> '" +
           log.string() + "'\n" + body;
}

class RemoteDesktop : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        std::error_code error;
        const auto program = fs::read_symlink("/proc/self/exe", error);
        ASSERT_FALSE(error);
        engine_dir_ = program.parent_path() / "engine";
        engine_ = engine_dir_ / "velmoremotedesktop";
        fs::remove_all(engine_dir_);  // left over from a run that did not finish
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        log_ = root_ / "runs.log";
        output_ = root_ / "engine-output";
        write_file(output_, "", fs::perms::owner_read | fs::perms::owner_write);
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        setenv("PATH", bin_.c_str(), 1);
        unsetenv("APPDIR");
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(engine_dir_, ignored);
        TempDir::TearDown();
    }

    // The engine prints the bytes of `output_` and ends with `status`.
    void install_engine(int status = 0) {
        write_engine(engine_, "cat '" + output_.string() + "'\nexit " + std::to_string(status) + "\n");
    }
    void write_engine(const fs::path& where, const std::string& body) {
        fs::create_directories(engine_dir_);
        write_file(where, recording_script("engine", log_, body));
    }
    void engine_prints(const std::string& bytes) {
        write_file(output_, bytes, fs::perms::owner_read | fs::perms::owner_write);
    }
    void install_tool(const std::string& name, int status = 0) {
        write_file(bin_ / name, recording_script(name, log_, "exit " + std::to_string(status) + "\n"));
    }
    void install_everything() {
        install_engine();
        install_tool("systemctl");
        install_tool("pkexec");
    }
    // No engine at all: none next to this program, and (checked) none at the system locations.
    bool system_engine_present() const {
        return fs::exists("/opt/velmo-remote-desktop/velmoremotedesktop") ||
               fs::exists("/usr/bin/velmoremotedesktop");
    }

    std::vector<ChildRun> runs() const {
        const std::string text = read_file(log_);
        std::vector<ChildRun> found;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\x1e', start)) != std::string::npos; start = end + 1) {
            std::vector<std::string> fields;
            const std::string record = text.substr(start, end - start);
            std::size_t from = 0;
            for (std::size_t stop; (stop = record.find('\x1f', from)) != std::string::npos; from = stop + 1)
                fields.push_back(record.substr(from, stop - from));
            if (fields.size() < 4) continue;
            ChildRun run;
            run.program = fields.front();
            run.stdin_path = fields[fields.size() - 1];
            run.appdirs = fields[fields.size() - 2];
            run.appdir = fields[fields.size() - 3];
            run.args.assign(fields.begin() + 1, fields.end() - 3);
            found.push_back(run);
        }
        return found;
    }
    std::vector<std::string> programs_run() const {
        std::vector<std::string> names;
        for (const auto& run : runs()) names.push_back(run.program);
        return names;
    }

    fs::path engine_dir_, engine_, bin_, log_, output_;
    std::string saved_path_;
};

std::string shown(const wsh::Result<Json>& result) {
    return result ? "value " + result->dump() : "error " + result.error();
}

TEST_F(RemoteDesktop, ThisBuildRefusesEveryCallAndRunsNothing) {
    install_everything();
    const std::string panel = velmo::panel_address();
    EXPECT_EQ(shown(velmo::velmo_rd_info(panel)), std::string("error ") + kNotThePanel);
    EXPECT_EQ(shown(velmo::velmo_rd_start(panel)), std::string("error ") + kNotThePanel);
    EXPECT_EQ(shown(velmo::velmo_rd_new_password(panel)), std::string("error ") + kNotThePanel);
    EXPECT_EQ(shown(velmo::velmo_rd_set_password(panel, "long enough")),
              std::string("error ") + kNotThePanel);
    // The panel test comes before the password rules.
    EXPECT_EQ(shown(velmo::velmo_rd_set_password(panel, "short")), std::string("error ") + kNotThePanel);
    EXPECT_EQ(shown(velmo::velmo_rd_set_password(panel, "has a \" quote")),
              std::string("error ") + kNotThePanel);
    EXPECT_TRUE(runs().empty());
}

TEST_F(RemoteDesktop, ThroughTheDispatcherAMissingPasswordIsRefusedFirst) {
    install_everything();
    struct Case {
        const char* command;
        const char* args;
        std::string answer;
    };
    const Case cases[] = {
        {"velmo_rd_info", "{}", kNotThePanel},
        {"velmo_rd_start", "{}", kNotThePanel},
        {"velmo_rd_new_password", "{}", kNotThePanel},
        {"velmo_rd_set_password", R"({"password": "short"})", kNotThePanel},
        {"velmo_rd_set_password", "{}",
         "invalid args `password` for command `velmo_rd_set_password`: command velmo_rd_set_password missing "
         "required key password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = answer->get_future();
        wsh::Invoke call;
        call.command = c.command;
        call.args = wsh::Payload{Json::parse(c.args)};
        call.reply = wsh::Reply([answer](bool ok, std::string body) {
            answer->set_value({ok, std::move(body)});
        });
        ASSERT_TRUE(velmo::dispatch_command(call));
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto [ok, body] = future.get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(body, c.answer);
    }
    EXPECT_TRUE(runs().empty());
}

TEST_F(RemoteDesktop, InfoObjectFromTheEngineOutput) {
    struct Case {
        const char* name;
        std::string output;
        Json expected;
    };
    const Json bare = {{"id", nullptr}, {"installed", true}};
    const Case cases[] = {
        {"prints nothing", "", bare},
        {"no line begins with {", "velmo engine 3.1\nservice: on\n[1, 2]\n", bare},
        {"brace later in a line", "info: {\"service\": true, \"id\": \"x\"}\n", bare},
        {"service with id",
         "banner\n{\"service\": true, \"id\": \"abc\", \"version\": \"3.1\"}\n",
         {{"id", "abc"}, {"installed", true}, {"service", true}, {"version", "3.1"}}},
        {"indented with blanks",
         "banner\n  \t {\"service\": true, \"id\": 42}\n",
         {{"id", 42}, {"installed", true}, {"service", true}}},
        {"first { line invalid, later one valid",
         "{\"service\": true,\n{\"service\": true, \"id\": \"late\"}\n", bare},
        {"object split over lines", "{\n\"service\": true, \"id\": \"x\"\n}\n", bare},
        {"text after the object", "{\"service\": true, \"id\": \"x\"} trailing\n", bare},
        {"carriage returns",
         "banner\r\n{\"service\": true, \"id\": \"crlf\"}\r\nmore\r\n",
         {{"id", "crlf"}, {"installed", true}, {"service", true}}},
        {"service is the text true",
         "{\"service\": \"true\", \"id\": \"abc\"}",
         {{"id", nullptr}, {"installed", true}, {"service", "true"}}},
        {"service is 1",
         "{\"service\": 1, \"id\": \"abc\"}",
         {{"id", nullptr}, {"installed", true}, {"service", 1}}},
        {"service false",
         "{\"service\": false, \"id\": \"abc\"}",
         {{"id", nullptr}, {"installed", true}, {"service", false}}},
        {"service true without id", "{\"service\": true}", {{"installed", true}, {"service", true}}},
        {"no service",
         "{\"id\": \"abc\", \"name\": \"desk\"}",
         {{"id", nullptr}, {"installed", true}, {"name", "desk"}}},
        {"installed false is overridden",
         "{\"installed\": false, \"service\": true, \"id\": 1}",
         {{"id", 1}, {"installed", true}, {"service", true}}},
        {"ill-formed UTF-8 is replaced",
         "{\"name\": \"a\xff\"}",
         {{"id", nullptr}, {"installed", true}, {"name", "a\xef\xbf\xbd"}}},
        {"surrounded by Unicode blanks",
         "\xc2\xa0\n{\"service\": true, \"id\": \"u\"}\n\xe3\x80\x80",
         {{"id", "u"}, {"installed", true}, {"service", true}}},
        {"empty object", "{}", bare},
    };
    install_engine(3);  // a failing exit status is not looked at
    setenv("APPDIR", "/somewhere/else", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_prints(c.output);
        const auto info = velmo::velmo_rd_info(remote_panel());
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->dump(), c.expected.dump());
    }
    const auto all = runs();
    ASSERT_EQ(all.size(), std::size(cases));
    for (const auto& run : all) {
        EXPECT_EQ(run.program, "engine");
        EXPECT_EQ(run.args, std::vector<std::string>{"--velmo-info"});
        // Set to the engine's directory, over the inherited value, once.
        EXPECT_EQ(run.appdir, engine_dir_.string());
        EXPECT_EQ(run.appdirs, "1");
        EXPECT_EQ(run.stdin_path, "/dev/null");
    }
    EXPECT_EQ(core_fakes::zombie_children(), 0u);
}

TEST_F(RemoteDesktop, KeysAreWrittenInAlphabeticalOrder) {
    install_engine();
    engine_prints("{\"zeta\": 1, \"service\": true, \"alpha\": {\"y\": 1, \"b\": 2}, \"id\": \"k\"}\n");
    const auto info = velmo::velmo_rd_info(remote_panel());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->dump(), R"({"alpha":{"b":2,"y":1},"id":"k","installed":true,"service":true,"zeta":1})");
}

TEST_F(RemoteDesktop, ALinkedEngineRunsWithTheLinksDirectoryAsAppdir) {
    const auto elsewhere = root_ / "real-engine";
    write_file(elsewhere,
               recording_script("engine", log_, "echo '{\"service\": true, \"id\": \"linked\"}'\n"));
    fs::create_directories(engine_dir_);
    fs::create_symlink(elsewhere, engine_);
    const auto info = velmo::velmo_rd_info(remote_panel());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["id"], "linked");
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].appdir, engine_dir_.string());
}

TEST_F(RemoteDesktop, WithoutAnEngine) {
    if (system_engine_present()) GTEST_SKIP() << "an engine is installed on this machine";
    install_tool("systemctl");
    install_tool("pkexec");
    // A directory of the engine's name next to the program is no engine.
    fs::create_directories(engine_);
    const std::string panel = remote_panel();
    EXPECT_EQ(shown(velmo::velmo_rd_info(panel)), R"(value {"installed":false})");
    EXPECT_EQ(shown(velmo::velmo_rd_new_password(panel)), "error engine not installed");
    EXPECT_EQ(shown(velmo::velmo_rd_set_password(panel, "long enough")), "error engine not installed");
    // The password rules come before the search.
    EXPECT_EQ(shown(velmo::velmo_rd_set_password(panel, "short")), "error bad password");
    // Starting the service does not look for the engine.
    EXPECT_EQ(shown(velmo::velmo_rd_start(panel)), "value null");
    EXPECT_EQ(programs_run(), std::vector<std::string>{"systemctl"});
}

TEST_F(RemoteDesktop, StartRunsTheUserServiceWhateverItsStatus) {
    for (int status : {0, 5, 1}) {
        SCOPED_TRACE(status);
        fs::remove(log_);
        install_tool("systemctl", status);
        EXPECT_EQ(shown(velmo::velmo_rd_start(remote_panel())), "value null");
        const auto all = runs();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].program, "systemctl");
        EXPECT_EQ(all[0].args, (std::vector<std::string>{"--user", "start", "velmo-remote-desktop.service"}));
        EXPECT_EQ(all[0].appdir, "<unset>");
    }
    fs::remove(bin_ / "systemctl");
    EXPECT_EQ(shown(velmo::velmo_rd_start(remote_panel())), "error No such file or directory");
    EXPECT_EQ(core_fakes::zombie_children(), 0u);
}

// With SIGCHLD ignored (by whoever started the shell) the child is reaped unseen and the wait
// fails: that is no answer of the program's, so the commands answer the system's text.
TEST_F(RemoteDesktop, AFailedWaitAnswersTheSystemsText) {
    install_everything();
    ::signal(SIGCHLD, SIG_IGN);
    const std::string start = shown(velmo::velmo_rd_start(remote_panel()));
    const std::string set = shown(velmo::velmo_rd_set_password(remote_panel(), "a fine password"));
    ::signal(SIGCHLD, SIG_DFL);
    const std::string failed = std::string("error ") + std::strerror(ECHILD);
    EXPECT_EQ(start, failed);
    EXPECT_EQ(set, failed);
    EXPECT_EQ(programs_run(), (std::vector<std::string>{"systemctl", "pkexec"}));
}

TEST_F(RemoteDesktop, NewPasswordRunsTheEngineAndIgnoresWhatItSays) {
    install_engine(7);
    engine_prints("{\"service\": true, \"id\": \"x\"}\nerror: something\n");
    EXPECT_EQ(shown(velmo::velmo_rd_new_password(remote_panel())), "value null");
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].program, "engine");
    EXPECT_EQ(all[0].args, std::vector<std::string>{"--velmo-new-password"});
    EXPECT_EQ(all[0].appdir, engine_dir_.string());
    EXPECT_EQ(all[0].stdin_path, "/dev/null");
}

TEST_F(RemoteDesktop, AnEngineThatCannotStartAnswersTheSystemsText) {
    install_engine();
    fs::permissions(engine_, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(shown(velmo::velmo_rd_info(remote_panel())), "error Permission denied");
    EXPECT_EQ(shown(velmo::velmo_rd_new_password(remote_panel())), "error Permission denied");
    EXPECT_TRUE(runs().empty());
}

TEST_F(RemoteDesktop, SetPasswordHandsThePasswordToPkexecUnchanged) {
    install_engine();
    const std::string four = "\xf0\x9f\x98\x80";
    struct Case {
        const char* name;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {"8 characters", "abcdefgh", true},
        {"7 characters", "abcdefg", false},
        {"blanks, dollars and backslashes reach it as they are", " a $HOME `x` \\n; b ", true},
        {"leading dash", "--velmo-info", true},
        {"32 four-byte characters", repeat(four, 32), true},
        {"40 four-byte characters", repeat(four, 40), false},
        {"apostrophe", "it's a secret", false},
        {"double quote", "say \"secret\"", false},
    };
    for (int status : {0, 126}) {  // 126: the prompt was dismissed
        install_tool("pkexec", status);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", pkexec status " + std::to_string(status));
            fs::remove(log_);
            const auto answer = velmo::velmo_rd_set_password(remote_panel(), c.password);
            EXPECT_EQ(shown(answer), c.accepted ? "value null" : "error bad password");
            if (!answer) {
                EXPECT_EQ(answer.error().find(c.password), std::string::npos);
            }
            const auto all = runs();
            if (!c.accepted) {
                EXPECT_TRUE(all.empty());
                continue;
            }
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].program, "pkexec");
            // Compared, not printed.
            const std::vector<std::string> expected = {engine_.string(), "--password", c.password};
            EXPECT_TRUE(all[0].args == expected) << all[0].args.size() << " arguments, not the expected ones";
            EXPECT_EQ(all[0].appdir, "<unset>");
        }
    }
    fs::remove(bin_ / "pkexec");
    const std::string password = "a fine password";
    const auto answer = velmo::velmo_rd_set_password(remote_panel(), password);
    EXPECT_EQ(shown(answer), "error No such file or directory");
    EXPECT_EQ(core_fakes::zombie_children(), 0u);
}

// Without both pipes read together, the engine blocks on a full pipe while the shell waits for
// the other: the command would never answer.
TEST_F(RemoteDesktop, AnEngineWritingAMegabyteToBothStreamsAtOnceDoesNotHang) {
    const std::string last = R"({"service": true, "id": "after a megabyte"})";
    write_engine(engine_,
                 "head -c 1048576 /dev/zero | tr '\\000' e >&2 &\n"
                 "head -c 1048576 /dev/zero | tr '\\000' o\n"
                 "printf '\\n%s\\n' '" +
                     last + "'\nwait\n");
    auto task = std::make_shared<std::packaged_task<wsh::Result<Json>()>>(
        [panel = remote_panel()] { return velmo::velmo_rd_info(panel); });
    auto future = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "velmo_rd_info did not answer: the engine's pipes are not drained together";
        std::fflush(stdout);
        std::_Exit(1);
    }
    const auto info = future.get();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->dump(), R"({"id":"after a megabyte","installed":true,"service":true})");

    // The whole output arrives, trimmed.
    auto output = velmo::run_engine(engine_, "--velmo-info");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->size(), 1048576u + 1 + last.size());
    EXPECT_EQ(output->find_first_not_of('o'), 1048576u);
    EXPECT_EQ(core_fakes::zombie_children(), 0u);
}

// --- the captured run itself -------------------------------------------------------------------

using CapturedRun = TempDir;

TEST_F(CapturedRun, KeepsOrDropsStandardErrorAndReadsNoInput) {
    const auto script = root_ / "talk";
    write_file(script,
               "#!/bin/sh\nprintf 'out:%s:%s' \"$1\" \"$EXTRA\"\nprintf 'err' >&2\n"
               "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 9\nexit 4\n");
    auto kept = velmo::proc::run_captured({script.string(), "one"}, {{"EXTRA", "x=y"}},
                                          velmo::proc::ErrorOutput::Keep);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->status, 4);
    EXPECT_EQ(kept->out, "out:one:x=y");
    EXPECT_EQ(kept->err, "err");
    auto dropped = velmo::proc::run_captured({script.string()}, {}, velmo::proc::ErrorOutput::Discard);
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(dropped->status, 4);
    EXPECT_EQ(dropped->out, "out::");
    EXPECT_EQ(dropped->err, "");
    auto killed = velmo::proc::run_captured({"/bin/sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed) << killed.error();
    EXPECT_EQ(killed->status, -1);
    auto missing = velmo::proc::run_captured({(root_ / "missing").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_EQ(core_fakes::zombie_children(), 0u);
}

}  // namespace
