#include "wsh/runtime.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace wsh::runtime {
namespace {

using Task = std::function<void()>;

constexpr int kWorkers = 8;
// Blocking work may wait on slow outside things; the pool grows up to this many threads.
constexpr int kBlockingThreads = 512;

void run_task(gpointer data, gpointer /*pool_data*/) {
    Task* task = static_cast<Task*>(data);
    try {
        (*task)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "runtime: a task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "runtime: a task failed\n");
    }
    delete task;
}

GThreadPool* make_pool(int threads, bool exclusive) {
    GError* error = nullptr;
    GThreadPool* pool = g_thread_pool_new(run_task, nullptr, threads, exclusive ? TRUE : FALSE, &error);
    if (!pool) {
        std::fprintf(stderr, "runtime: cannot start threads: %s\n", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        std::abort();
    }
    return pool;
}

// Created on first use and kept until the process ends.
GThreadPool* workers() {
    static GThreadPool* pool = make_pool(kWorkers, false);
    return pool;
}

GThreadPool* blocking() {
    static GThreadPool* pool = make_pool(kBlockingThreads, false);
    return pool;
}

void push(GThreadPool* pool, Task task) {
    GError* error = nullptr;
    auto* boxed = new Task(std::move(task));
    if (!g_thread_pool_push(pool, boxed, &error)) {
        // No new thread could be started; the work stays queued for the threads there are.
        std::fprintf(stderr, "runtime: cannot start a thread: %s\n",
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
}

}  // namespace

void spawn(std::function<void()> task) {
    push(workers(), std::move(task));
}

void spawn_blocking_raw(std::function<void()> work) {
    push(blocking(), std::move(work));
}

}  // namespace wsh::runtime
