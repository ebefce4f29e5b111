// The UI thread: where every GTK and WebKit object lives.
#pragma once

#include <functional>

#include "result.hpp"

namespace wsh::ui {

// Marks the calling thread as the UI thread; called once by the application build.
void adopt_current_thread();

bool is_ui_thread();

// False once the event loop has ended (or before it started); posting then fails.
bool loop_alive();

// Runs `fn` on the UI thread: at once when called there, queued otherwise.
// Fails only when the event loop no longer exists.
Result<void> post(std::function<void()> fn);

// Queues `fn` on the UI thread's event queue, even when called there, so it runs after
// the current work of the UI thread. Fails only when the event loop no longer exists.
Result<void> queue(std::function<void()> fn);

// Runs `fn` on the UI thread and waits for it. On the UI thread it runs at once,
// so it never deadlocks there. Fails when the loop is gone.
template <class T>
Result<T> call(std::function<T()> fn);

Result<void> call_void(std::function<void()> fn);

}  // namespace wsh::ui

#include "detail/ui_impl.hpp"
