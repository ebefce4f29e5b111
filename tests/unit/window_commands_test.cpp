// Window commands: the operations asked of the calling window, the second window that is built
// (or brought back), and the new process of this very program.
#include "src/window_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.hpp"
#include "shell_loop_fixture.hpp"
#include "src/bridge.hpp"
#include "src/settings.hpp"
#include "weburl/url.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kExecRecord = "VELMO_TEST_EXEC_RECORD";

// `velmo_open_app_window` starts this program again with an address. That child writes its
// arguments to the record file and ends here, before any test runs.
const bool kStartedAsChild = [] {
    const char* record = std::getenv(kExecRecord);
    if (!record) return false;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    if (args.size() < 2 || args[1].rfind("https://", 0) != 0) return false;
    const std::string partial = std::string(record) + ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        for (const auto& arg : args) out << arg << '\n';
    }
    std::rename(partial.c_str(), record);
    _exit(0);
}();

using core_fakes::RecordingApp;
using core_fakes::RecordingWindow;
using Calls = std::vector<std::string>;

std::string platform_host() {
    const auto panel = weburl::parse(velmo::panel_address());
    return panel ? panel->host_text() : std::string();
}

// --- sizes and labels ----------------------------------------------------------------------

struct SizeCase {
    std::optional<double> width, height;
    double expected_width, expected_height;
};

TEST(Sizes, ResizeDefaultsAndClampsToItsRange) {
    const SizeCase cases[] = {
        {std::nullopt, std::nullopt, 1280, 800},
        {100, 100, 320, 240},
        {10000, 9000, 7680, 4320},
        {1000.5, 600.25, 1000.5, 600.25},
        {320, 240, 320, 240},
        {-5, 0, 320, 240},
        {7680, 4320, 7680, 4320},
        {std::nullopt, 300, 1280, 300},
    };
    for (const auto& c : cases) {
        const wsh::Size size = velmo::resize_size(c.width, c.height);
        EXPECT_EQ(size.width, c.expected_width);
        EXPECT_EQ(size.height, c.expected_height);
    }
}

TEST(Sizes, SecondWindowsHaveALargerMinimum) {
    const SizeCase cases[] = {
        {std::nullopt, std::nullopt, 1280, 800},
        {200, 200, 480, 360},
        {320, 240, 480, 360},
        {10000, 9000, 7680, 4320},
        {480.5, 361, 480.5, 361},
    };
    for (const auto& c : cases) {
        const wsh::Size size = velmo::second_window_size(c.width, c.height);
        EXPECT_EQ(size.width, c.expected_width);
        EXPECT_EQ(size.height, c.expected_height);
    }
}

TEST(CleanLabel, KeepsAsciiLettersDigitsUnderscoreAndHyphenUpTo48) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "velmo-game"},
        {"", "velmo-game"},
        {"velmo-battle-7", "velmo-battle-7"},
        {"a_B-9", "a_B-9"},
        {"ab c1!", "abc1"},
        {std::string(60, 'q'), std::string(48, 'q')},
        {"!" + std::string(50, 'x'), std::string(48, 'x')},
        {"\xc3\xa9\xc3\xa0\xc3\xbc", "velmo-game"},
        {"     ", "velmo-game"},
        {"private-\xc3\xa9"
         "1",
         "private-1"},
        {"main", "main"},
    };
    for (const auto& [label, cleaned] : cases) EXPECT_EQ(velmo::clean_label(label), cleaned) << cleaned;
}

// --- velmo_window_ctl ----------------------------------------------------------------------

struct CtlCase {
    const char* name;
    std::string op;
    std::vector<std::string> failing;
    Calls calls;
    const char* error;  // nullptr: answers null
};

TEST(WindowCtl, RunsTheOperationsOfEachOpInOrder) {
    const CtlCase cases[] = {
        {"size", "size", {}, {"fullscreen-off", "unmaximize", "inner-size", "center"}, nullptr},
        {"size ignores fullscreen and unmaximise failures",
         "size",
         {"fullscreen-off", "unmaximize", "center"},
         {"fullscreen-off", "unmaximize", "inner-size", "center"},
         nullptr},
        {"size stops at a failing resize",
         "size",
         {"inner-size"},
         {"fullscreen-off", "unmaximize", "inner-size"},
         "inner-size failed"},
        {"close", "close", {}, {"close"}, nullptr},
        {"close fails", "close", {"close"}, {"close"}, "close failed"},
        {"front", "front", {}, {"show", "focus"}, nullptr},
        {"front ignores show", "front", {"show"}, {"show", "focus"}, nullptr},
        {"front fails on focus", "front", {"focus"}, {"show", "focus"}, "focus failed"},
        {"framed", "framed", {}, {"decorations-on"}, nullptr},
        {"frameless", "frameless", {"decorations-off"}, {"decorations-off"}, "decorations-off failed"},
        {"maximize", "maximize", {}, {"maximize"}, nullptr},
        {"fullscreen", "fullscreen", {}, {"fullscreen-on"}, nullptr},
        {"case matters", "Size", {}, {}, "velmo_window_ctl: unknown op"},
        {"trailing blank", "close ", {}, {}, "velmo_window_ctl: unknown op"},
        {"empty", "", {}, {}, "velmo_window_ctl: unknown op"},
        {"not an op", "unmaximize", {}, {}, "velmo_window_ctl: unknown op"},
    };
    for (const auto& c : cases) {
        RecordingWindow window("main");
        window.failing.insert(c.failing.begin(), c.failing.end());
        auto answer = velmo::velmo_window_ctl(window, c.op, std::nullopt, std::nullopt);
        EXPECT_EQ(window.calls(), c.calls) << c.name;
        if (c.error) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error();
            EXPECT_TRUE(answer->is_null()) << c.name;
        }
    }
}

TEST(WindowCtl, SizeUsesTheClampedSize) {
    RecordingWindow window("main");
    ASSERT_TRUE(velmo::velmo_window_ctl(window, "size", 100, 9000));
    EXPECT_EQ(window.last_size.width, 320);
    EXPECT_EQ(window.last_size.height, 4320);
}

// --- velmo_open_window ---------------------------------------------------------------------

// The test thread is the UI thread, where the command looks up and builds its window.
class OpenWindow : public ShellLoopTest {
protected:
    void SetUp() override {
        ShellLoopTest::SetUp();
        host_ = platform_host();
        ASSERT_FALSE(host_.empty());
        main_ = std::make_shared<RecordingWindow>("main", velmo::panel_address());
        app_.open["main"] = main_;
    }
    std::string on_host(const std::string& rest) const { return "https://" + host_ + rest; }

    std::string host_;
    RecordingApp app_;
    std::shared_ptr<RecordingWindow> main_;
};

TEST_F(OpenWindow, RefusesAddressesOffThePlatformHostBeforeAnythingElse) {
    const std::pair<std::string, const char*> cases[] = {
        {"not an address", "velmo_open_window: bad address"},
        {"", "velmo_open_window: bad address"},
        {"http://" + host_ + "/app/x", "velmo_open_window: foreign host refused"},
        {"https://sub." + host_ + "/app/x", "velmo_open_window: foreign host refused"},
        {"https://elsewhere.example/app/x", "velmo_open_window: foreign host refused"},
        {"mailto:someone@" + host_, "velmo_open_window: foreign host refused"},
    };
    for (const auto& [address, text] : cases) {
        // The label of an open window does not get past the address checks either.
        auto answer =
            velmo::velmo_open_window(app_, address, std::nullopt, std::nullopt, "main", std::nullopt);
        ASSERT_FALSE(answer) << address;
        EXPECT_EQ(answer.error(), text) << address;
    }
    EXPECT_TRUE(main_->calls().empty());
    EXPECT_TRUE(app_.built.empty());
}

TEST_F(OpenWindow, AnOpenLabelIsShownAndFocusedOnly) {
    main_->failing = {"show", "focus"};
    auto answer = velmo::velmo_open_window(app_, on_host("/app/other"), 200, 200, "main", "New title");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(main_->calls(), (Calls{"show", "focus"}));
    EXPECT_TRUE(app_.built.empty());
}

TEST_F(OpenWindow, BuildsASecondWindowWithTheBridgeForThePanel) {
    const std::string address = "HTTPS://" + host_ + ":4443/app/./Other/../game?x=1#top";
    auto answer = velmo::velmo_open_window(app_, address, 200, 200, "velmo battle!7", std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    ASSERT_EQ(app_.built.size(), 1u);
    const wsh::WindowSpec& request = app_.built.front();
    EXPECT_EQ(request.label, "velmobattle7");
    EXPECT_EQ(request.title, "ولمو");
    EXPECT_EQ(request.inner_size.width, 480);
    EXPECT_EQ(request.inner_size.height, 360);
    EXPECT_TRUE(request.focused);
    EXPECT_TRUE(request.focus_webview);
    EXPECT_TRUE(request.visible);
    EXPECT_FALSE(request.maximized);
    EXPECT_FALSE(request.min_inner_size.has_value());
    EXPECT_EQ(request.address.kind, wsh::PageAddress::Kind::Remote);
    const auto parsed = weburl::parse(address);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(request.address.value, parsed->serialize());
    EXPECT_NE(request.address.value, address);
    EXPECT_EQ(request.init_scripts, std::vector<std::string>{velmo::second_window_init_script()});
    EXPECT_EQ(app_.open.at("velmobattle7")->calls(), (Calls{"focus"}));
    EXPECT_TRUE(main_->calls().empty());
}

TEST_F(OpenWindow, TitleAndSizesAreTakenWhenGiven) {
    ASSERT_TRUE(velmo::velmo_open_window(app_, on_host("/"), 1000.5, 700, std::nullopt, ""));
    ASSERT_EQ(app_.built.size(), 1u);
    EXPECT_EQ(app_.built[0].label, "velmo-game");
    EXPECT_EQ(app_.built[0].title, "");
    EXPECT_EQ(app_.built[0].inner_size.width, 1000.5);
    EXPECT_EQ(app_.built[0].inner_size.height, 700);
}

TEST_F(OpenWindow, ABuildFailureAnswersItsText) {
    app_.build_error = "cannot build";
    auto answer = velmo::velmo_open_window(app_, on_host("/"), std::nullopt, std::nullopt, "private-a", "t");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "cannot build");
}

// Two quick calls with the same new label, from two workers: the second finds the window the first
// built and only shows and focuses it. The look-up waits a little for the other call's look-up, so
// two look-ups made off the UI thread meet before either call builds.
TEST_F(OpenWindow, TwoQuickCallsWithOneNewLabelBuildOneWindow) {
    std::mutex mutex;
    std::condition_variable met;
    int lookups = 0;
    app_.on_lookup = [&] {
        std::unique_lock lock(mutex);
        ++lookups;
        met.notify_all();
        met.wait_for(lock, std::chrono::milliseconds(300), [&] { return lookups >= 2; });
    };
    wsh::Result<wsh::Json> answers[2];
    run_with([&] {
        std::thread first(
            [&] { answers[0] = velmo::velmo_open_window(app_, on_host("/a"), {}, {}, "private-x", {}); });
        std::thread second(
            [&] { answers[1] = velmo::velmo_open_window(app_, on_host("/b"), {}, {}, "private-x", {}); });
        first.join();
        second.join();
    });
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    ASSERT_EQ(app_.built.size(), 1u);
    EXPECT_EQ(app_.open.at("private-x")->calls(), (Calls{"focus", "show", "focus"}));
}

// --- velmo_open_app_window -----------------------------------------------------------------

TEST(OpenAppWindow, RefusesAddressesOffThePlatformHost) {
    const std::string host = platform_host();
    const std::pair<std::string, const char*> cases[] = {
        {"no address at all", "bad address"},
        {"http://" + host + "/app/x", "foreign host refused"},
        {"https://sub." + host + "/", "foreign host refused"},
        {"https://elsewhere.example/", "foreign host refused"},
    };
    for (const auto& [address, text] : cases) {
        auto answer = velmo::velmo_open_app_window(address);
        ASSERT_FALSE(answer) << address;
        EXPECT_EQ(answer.error(), text) << address;
    }
}

TEST(OpenAppWindow, StartsThisProgramWithTheSerialisedAddress) {
    ASSERT_FALSE(kStartedAsChild);
    char pattern[] = "/tmp/velmo-exec-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path record = fs::path(pattern) / "argv";
    setenv(kExecRecord, record.c_str(), 1);
    const std::string address = "HTTPS://" + platform_host() + ":4443/app/b/../panel?x=1";
    auto answer = velmo::velmo_open_app_window(address);
    unsetenv(kExecRecord);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());

    // The command does not wait for the child; wait here for its record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(fs::path(args[0]), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(args[1], weburl::parse(address)->serialize());

    while (core_fakes::zombie_children() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(core_fakes::zombie_children(), 0u);
    fs::remove_all(pattern);
}

}  // namespace
