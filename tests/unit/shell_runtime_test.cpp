// The runtime runs work off the calling thread and carries values and failures back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "wsh/runtime.hpp"

namespace {

TEST(ShellRuntime, BlockingWorkCarriesItsValue) {
    auto future = wsh::runtime::spawn_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(ShellRuntime, BlockingWorkRethrows) {
    auto future = wsh::runtime::spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(
        {
            try {
                future.get();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "boom");
                throw;
            }
        },
        std::runtime_error);
}

TEST(ShellRuntime, TasksRunOnWorkersAndMayWaitForBlockingWork) {
    std::promise<int> done;
    wsh::runtime::spawn([&done] {
        // A task awaiting the blocking pool must not starve it.
        done.set_value(wsh::runtime::spawn_blocking([] { return 7; }).get());
    });
    EXPECT_EQ(done.get_future().get(), 7);
}

TEST(ShellRuntime, ATaskThatThrowsLeavesTheWorkersRunning) {
    // More failing tasks than there are workers, of both kinds of throw: were a worker lost to
    // each, none would be left for the task after them.
    for (int i = 0; i < 32; ++i) {
        if (i % 2)
            wsh::runtime::spawn([] { throw std::runtime_error("task failure"); });
        else
            wsh::runtime::spawn([] { throw 7; });
    }
    // Shared with the task, which may still run after a failed wait has ended the test.
    auto later = std::make_shared<std::promise<std::thread::id>>();
    auto ran = later->get_future();
    wsh::runtime::spawn([later] { later->set_value(std::this_thread::get_id()); });
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the later task never ran";
    EXPECT_NE(ran.get(), std::this_thread::get_id());
}

}  // namespace
