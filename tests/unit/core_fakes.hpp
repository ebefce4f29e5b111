// Test doubles for the core commands: a window that records the operations asked of it, an
// application that hands out such windows, and a look at unreaped child processes. Commands may
// use the doubles from runtime workers, so what they record is kept under a lock; tests set them
// up before use and read them once the commands have answered.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wsh/app.hpp"
#include "wsh/window.hpp"

namespace core_fakes {

class RecordingWindow : public wsh::Window {
public:
    explicit RecordingWindow(std::string label, wsh::Result<std::string> address = std::string("about:blank"))
        : label_(std::move(label)), address_(std::move(address)) {}

    std::set<std::string> failing;         // operations that answer an error (set before use)
    std::atomic<std::uint64_t> serial{0};  // the shown page's serial: a test moves it on
    std::atomic<bool> gone{false};
    wsh::Size last_size{};

    // The operations in the order asked.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    const std::string& label() const override { return label_; }

    wsh::Result<void> show() override { return record("show"); }
    wsh::Result<void> hide() override { return record("hide"); }
    wsh::Result<void> focus() override { return record("focus"); }
    wsh::Result<void> close() override { return record("close"); }
    wsh::Result<void> maximize() override { return record("maximize"); }
    wsh::Result<void> unmaximize() override { return record("unmaximize"); }
    wsh::Result<void> set_fullscreen(bool on) override {
        return record(on ? "fullscreen-on" : "fullscreen-off");
    }
    wsh::Result<void> set_decorations(bool on) override {
        return record(on ? "decorations-on" : "decorations-off");
    }
    wsh::Result<void> set_inner_size(wsh::Size logical) override {
        std::lock_guard lock(mutex_);
        last_size = logical;
        return record_locked("inner-size");
    }
    wsh::Result<void> center() override { return record("center"); }
    wsh::Result<void> set_title(std::string) override { return record("title"); }
    wsh::Result<std::string> url() override {
        (void)record("url");
        return address_;
    }
    wsh::Result<void> navigate(std::string) override { return record("navigate"); }
    wsh::Result<void> clear_website_data() override { return record("clear"); }
    wsh::Result<void> with_webview(std::function<void(WebKitWebView*)>) override { return record("webview"); }
    wsh::Result<void> with_window(std::function<void(GtkWindow*)>) override { return record("window"); }
    void on_event(std::function<void(const wsh::WindowEvent&)>) override { (void)record("on-event"); }
    bool alive() const override { return !gone.load(); }
    std::uint64_t page_serial() const override { return serial.load(); }

private:
    wsh::Result<void> record(const std::string& op) {
        std::lock_guard lock(mutex_);
        return record_locked(op);
    }
    wsh::Result<void> record_locked(const std::string& op) {
        calls_.push_back(op);
        if (failing.count(op)) return wsh::fail(op + " failed");
        return {};
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string label_;
    wsh::Result<std::string> address_;
};

class RecordingApp : public wsh::App {
public:
    std::map<std::string, std::shared_ptr<RecordingWindow>> open;
    std::vector<wsh::WindowSpec> built;
    std::optional<std::string> build_error;
    std::vector<std::string> looked_up;
    std::function<void()> on_lookup;  // runs at each look-up by label, before the answer is taken

    const wsh::Context& context() const override { return context_; }
    // Like the layer, one label names one window.
    wsh::Result<std::shared_ptr<wsh::Window>> build_window(wsh::WindowSpec request) override {
        std::lock_guard lock(mutex_);
        built.push_back(request);
        if (build_error) return wsh::fail(*build_error);
        if (open.count(request.label))
            return wsh::fail("a window with the label `" + request.label + "` already exists");
        auto window = std::make_shared<RecordingWindow>(request.label);
        open[request.label] = window;
        return std::shared_ptr<wsh::Window>(window);
    }
    std::shared_ptr<wsh::Window> window(std::string_view label) override {
        if (on_lookup) on_lookup();
        std::lock_guard lock(mutex_);
        looked_up.emplace_back(label);
        auto it = open.find(std::string(label));
        if (it == open.end()) return nullptr;
        return it->second;
    }
    std::vector<std::shared_ptr<wsh::Window>> windows() override {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<wsh::Window>> all;
        for (auto& [label, window] : open) all.push_back(window);
        return all;
    }
    wsh::Result<void> emit(std::string_view, const wsh::Json&) override { return {}; }
    wsh::Result<void> exit(int) override { return {}; }
    void cleanup_before_exit() override {}

private:
    std::mutex mutex_;
    wsh::Context context_;
};

// Children of this process that have ended but were not reaped.
inline std::size_t zombie_children() {
    std::size_t zombies = 0;
    const pid_t self = getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == self && state == 'Z') ++zombies;
    }
    return zombies;
}

}  // namespace core_fakes
