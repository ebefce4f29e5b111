// A test whose thread is the UI thread, with a GLib main loop that runs only while asked to.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "shell/detail/ui_loop.hpp"
#include "wsh/ui.hpp"

class ShellLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        wsh::ui::adopt_current_thread();
        loop_ = g_main_loop_new(nullptr, FALSE);
        wsh::ui::set_loop_state(wsh::ui::LoopState::Running);
    }
    void TearDown() override {
        wsh::ui::set_loop_state(wsh::ui::LoopState::NotStarted);
        g_main_loop_unref(loop_);
    }
    // Runs the loop until `fn`, on another thread, has finished and what it queued before has run.
    void run_with(std::function<void()> fn) {
        std::thread other([this, fn] {
            fn();
            g_idle_add(quit, loop_);
        });
        g_main_loop_run(loop_);
        other.join();
    }
    static gboolean quit(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    GMainLoop* loop_ = nullptr;
};
