// Posting to the UI thread: runs there, in place on the UI thread, and fails without a loop.
#include <glib.h>
#include <gtest/gtest.h>

#include "shell_loop_fixture.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "shell/detail/ui_loop.hpp"
#include "wsh/ui.hpp"

namespace {

class ShellUi : public ShellLoopTest {};

TEST_F(ShellUi, CallFromAnotherThreadRunsOnTheUiThread) {
    const auto ui_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    wsh::Result<int> answer = wsh::fail("not run");
    run_with([&] {
        EXPECT_FALSE(wsh::ui::is_ui_thread());
        answer = wsh::ui::call<int>([&] {
            ran_on = std::this_thread::get_id();
            return 42;
        });
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 42);
    EXPECT_EQ(ran_on, ui_thread);
}

TEST_F(ShellUi, PostOnTheUiThreadRunsAtOnceAndQueueWaits) {
    bool posted = false, queued = false;
    ASSERT_TRUE(wsh::ui::post([&] { posted = true; }).has_value());
    EXPECT_TRUE(posted);
    ASSERT_TRUE(wsh::ui::queue([&] { queued = true; }).has_value());
    EXPECT_FALSE(queued);
    run_with([] {});
    EXPECT_TRUE(queued);
}

TEST_F(ShellUi, NothingIsPostedWithoutALoop) {
    for (auto state : {wsh::ui::LoopState::NotStarted, wsh::ui::LoopState::Ended}) {
        wsh::ui::set_loop_state(state);
        bool ran = false;
        EXPECT_FALSE(wsh::ui::post([&] { ran = true; }).has_value());
        EXPECT_FALSE(wsh::ui::queue([&] { ran = true; }).has_value());
        EXPECT_FALSE(wsh::ui::call_void([&] { ran = true; }).has_value());
        EXPECT_FALSE(wsh::ui::loop_alive());
        EXPECT_FALSE(ran);
    }
}

// A worker waiting on the UI thread when the loop ends is told so, instead of waiting forever
// for work that will never run.
TEST_F(ShellUi, ACallWaitingWhenTheLoopEndsFails) {
    std::promise<wsh::Result<int>> answer;
    auto answered = answer.get_future();
    bool ran = false;
    std::thread worker([&] {
        answer.set_value(wsh::ui::call<int>([&] {
            ran = true;
            return 1;
        }));
    });
    // The loop does not turn here: wait until the call's work sits in the queue.
    while (!g_main_context_pending(nullptr)) std::this_thread::yield();
    wsh::ui::set_loop_state(wsh::ui::LoopState::Ended);
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        worker.detach();
        FAIL() << "the call never returned";
    }
    worker.join();
    const auto result = answered.get();
    EXPECT_FALSE(result.has_value());
    // Whatever was still queued is gone with the loop; a later loop does not run it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran);
}

}  // namespace
