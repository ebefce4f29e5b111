// The runtime runs work off the calling thread and carries values and failures back.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "shell/runtime.hpp"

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
    wsh::runtime::spawn([] { throw std::runtime_error("task failure"); });
    std::promise<void> later;
    wsh::runtime::spawn([&later] { later.set_value(); });
    later.get_future().get();
}

}  // namespace
