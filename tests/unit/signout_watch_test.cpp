// The signed-out-elsewhere check: which stamps it acts on, and when the main window's events run it.
#include "src/signout_watch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared-signin/src/shared_dir.hpp"
#include "tests/signin/child.hpp"
#include "tests/unit/core_fakes.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Kind = wsh::WindowEvent::Kind;

const std::string kStart = "https://start.example/app/x";

// A shared sign-in directory of the test's own, holding the given stamp text.
class StampDir {
public:
    explicit StampDir(const std::optional<std::string>& stamp) : dir_("signin-watch") {
        ::setenv("VELMO_SIGNIN_DIR", dir_.path().c_str(), 1);
        if (stamp) std::ofstream(dir_.path() / "signed-out-at") << *stamp;
    }
    ~StampDir() { ::unsetenv("VELMO_SIGNIN_DIR"); }

private:
    signin::testing::ScratchDir dir_;
};

// Keeps the listeners it is given and tells the calls made on the test's thread from those of
// the watch thread.
class MainWindow : public core_fakes::RecordingWindow {
public:
    MainWindow() : RecordingWindow("main", wsh::fail("web view gone")) {}
    void on_event(std::function<void(const wsh::WindowEvent&)> listener) override {
        listeners.push_back(std::move(listener));
    }
    wsh::Result<void> clear_website_data() override {
        mine("clear");
        return RecordingWindow::clear_website_data();
    }
    wsh::Result<void> navigate(std::string url) override {
        mine("navigate " + url);
        return RecordingWindow::navigate(std::move(url));
    }
    wsh::Result<std::string> url() override {
        mine("url");
        return RecordingWindow::url();
    }
    std::vector<std::string> take_mine() {
        std::lock_guard lock(mutex_);
        return std::exchange(mine_, {});
    }

    std::vector<std::function<void(const wsh::WindowEvent&)>> listeners;  // set up before the thread runs

private:
    void mine(const std::string& op) {
        std::lock_guard lock(mutex_);
        if (std::this_thread::get_id() == test_thread_) mine_.push_back(op);
    }
    std::mutex mutex_;
    std::thread::id test_thread_ = std::this_thread::get_id();
    std::vector<std::string> mine_;
};

TEST(SignoutWatch, ChecksEveryOneAndAHalfSeconds) {
    EXPECT_EQ(kWatchInterval, 1500ms);
}

TEST(SignoutWatch, ActsOnlyOnAStampNewerThanTheLastOneSeen) {
    const std::vector<std::string> acts = {"clear", "navigate " + kStart}, asks = {"url"};
    struct Case {
        const char* name;
        std::optional<std::string> stamp;
        std::int64_t last_seen;
        bool acted;
        std::int64_t seen_after;
    };
    const Case cases[] = {
        {"no stamp", std::nullopt, 0, false, 0},
        {"newer stamp", "5\n", 0, true, 5},
        {"the same stamp", "5\n", 5, false, 5},
        {"a stamp that went down", "4\n", 5, false, 5},
        // Signed comparison: a negative stamp is older than none, a positive one newer than a negative.
        {"negative stamp", "-7\n", 0, false, 0},
        {"positive after a negative", "3\n", -1, true, 3},
        {"not a number", "soon\n", 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StampDir dir(c.stamp);
        signin::LAST_SEEN_SIGNOUT = c.last_seen;
        MainWindow main;
        // The fake navigates fine and has lost its web view: the answer tells which way the check went.
        EXPECT_EQ(check_signed_out_elsewhere(main, kStart), c.acted);
        EXPECT_EQ(main.take_mine(), c.acted ? acts : asks);
        EXPECT_EQ(signin::LAST_SEEN_SIGNOUT.load(), c.seen_after);
    }
}

TEST(SignoutWatch, AFocusGainOfTheMainWindowRunsTheCheck) {
    // No stamp: whatever the watch thread does, it changes nothing that is looked at here.
    StampDir dir(std::nullopt);
    signin::LAST_SEEN_SIGNOUT = 0;
    auto main = std::make_shared<MainWindow>();
    // Its web view is gone, so the watch thread ends at its first check.
    ASSERT_TRUE(start_signout_watch(main, kStart));
    ASSERT_EQ(main->listeners.size(), 1u);
    for (Kind other : {Kind::Unfocused, Kind::Moved, Kind::Resized, Kind::CloseRequested, Kind::Destroyed,
                       Kind::StateChanged})
        main->listeners[0](wsh::WindowEvent{other});
    EXPECT_TRUE(main->take_mine().empty());
    main->listeners[0](wsh::WindowEvent{Kind::Focused});
    EXPECT_EQ(main->take_mine(), std::vector<std::string>{"url"});
}

}  // namespace
}  // namespace velmo
