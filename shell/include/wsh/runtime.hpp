// The asynchronous runtime: worker threads for command tasks and a pool for blocking work.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace wsh::runtime {

// Starts a task on a worker thread. Nobody joins it.
void spawn(std::function<void()> task);

// Queues blocking work on the blocking pool.
void spawn_blocking_raw(std::function<void()> work);

// Runs `work` on the blocking pool; the future carries its value, or rethrows what it threw.
template <class F>
auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    spawn_blocking_raw([task] { (*task)(); });
    return future;
}

}  // namespace wsh::runtime
