#include "wsh/ui.hpp"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "detail/ui_loop.hpp"

namespace wsh::ui {
namespace {

std::atomic<std::thread::id> g_ui_thread{};
std::atomic<LoopState> g_state{LoopState::NotStarted};

using Task = std::function<void()>;

// Work queued and not yet run. When the loop ends it is dropped, so whoever waits on it
// (a `call` from a worker) is answered instead of waiting for a turn that never comes.
std::mutex g_queue_mutex;
std::set<GSource*> g_queued;

struct Queued {
    Task fn;
    GSource* source;
};

gboolean run_task(gpointer data) {
    (static_cast<Queued*>(data)->fn)();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    auto* item = static_cast<Queued*>(data);
    {
        std::lock_guard lock(g_queue_mutex);
        g_queued.erase(item->source);
    }
    // Outside the lock: dropping the work may queue more.
    delete item;
}

// Always through the default context's queue, never on the calling thread. False, with the
// work dropped, once the loop has ended.
bool enqueue(Task fn) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new Queued{std::move(fn), source}, free_task);
    bool queued = false;
    {
        std::lock_guard lock(g_queue_mutex);
        if (g_state.load() == LoopState::Running) {
            g_queued.insert(source);
            g_source_attach(source, g_main_context_default());
            queued = true;
        }
    }
    g_source_unref(source);
    return queued;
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
    std::vector<GSource*> dropped;
    {
        std::lock_guard lock(g_queue_mutex);
        g_state.store(state);
        if (state == LoopState::Ended) {
            for (GSource* source : g_queued) dropped.push_back(g_source_ref(source));
        }
    }
    for (GSource* source : dropped) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

Result<void> post(std::function<void()> fn) {
    if (!loop_alive()) return fail("the event loop is not running");
    if (is_ui_thread()) {
        fn();
        return {};
    }
    if (!enqueue(std::move(fn))) return fail("the event loop is not running");
    return {};
}

Result<void> queue(std::function<void()> fn) {
    if (!loop_alive() || !enqueue(std::move(fn))) return fail("the event loop is not running");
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
