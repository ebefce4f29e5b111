#include "ui.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#include "detail/ui_loop.hpp"

namespace wsh::ui {
namespace {

std::atomic<std::thread::id> g_ui_thread{};
std::atomic<LoopState> g_state{LoopState::NotStarted};

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    delete static_cast<Task*>(data);
}

// Always through the default context's queue, never on the calling thread.
void enqueue(Task fn) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new Task(std::move(fn)), free_task);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace

void adopt_current_thread() {
    g_ui_thread.store(std::this_thread::get_id());
}

bool is_ui_thread() {
    return g_ui_thread.load() == std::this_thread::get_id();
}

bool loop_alive() {
    return g_state.load() == LoopState::Running;
}

LoopState loop_state() {
    return g_state.load();
}

void set_loop_state(LoopState state) {
    g_state.store(state);
}

Result<void> post(std::function<void()> fn) {
    if (!loop_alive()) return fail("the event loop is not running");
    if (is_ui_thread()) {
        fn();
        return {};
    }
    enqueue(std::move(fn));
    return {};
}

Result<void> queue(std::function<void()> fn) {
    if (!loop_alive()) return fail("the event loop is not running");
    enqueue(std::move(fn));
    return {};
}

Result<void> call_void(std::function<void()> fn) {
    auto done = call<bool>([fn = std::move(fn)] {
        fn();
        return true;
    });
    if (!done) return fail(done.error());
    return {};
}

}  // namespace wsh::ui
