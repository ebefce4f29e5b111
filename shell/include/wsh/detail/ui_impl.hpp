// The template bodies of ui.hpp, which includes this at its end.
#pragma once

#include <future>
#include <memory>
#include <optional>

namespace wsh::ui {

namespace detail {

// Answers the waiting caller exactly once: with the value, or with nothing when the posted
// work is dropped unrun (the loop ended before it ran).
template <class T>
struct PendingCall {
    std::promise<std::optional<T>> promise;
    bool answered = false;
    ~PendingCall() {
        if (!answered) promise.set_value(std::nullopt);
    }
};

}  // namespace detail

template <class T>
Result<T> call(std::function<T()> fn) {
    if (!loop_alive()) return fail("the event loop is not running");
    if (is_ui_thread()) return fn();
    auto pending = std::make_shared<detail::PendingCall<T>>();
    auto future = pending->promise.get_future();
    auto posted = post([pending, fn = std::move(fn)]() mutable {
        pending->promise.set_value(fn());
        pending->answered = true;
    });
    pending.reset();
    if (!posted) return fail(posted.error());
    auto value = future.get();
    if (!value) return fail("event loop ended");
    return std::move(*value);
}

}  // namespace wsh::ui
