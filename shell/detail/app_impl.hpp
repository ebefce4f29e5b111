// The application behind `App`: GTK application, shared web context, windows by label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detail/events.hpp"
#include "facilities/facility.hpp"
#include "wsh/app.hpp"

namespace wsh::detail {

class WindowImpl;

class AppImpl final : public App {
public:
    AppImpl(Context context, InvokeHandler handler, SetupHook setup);
    ~AppImpl() override;

    const Context& context() const override { return context_; }
    Result<std::shared_ptr<Window>> build_window(WindowSpec spec) override;
    std::shared_ptr<Window> window(std::string_view label) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    Result<void> emit(std::string_view event, const Json& payload) override;
    Result<void> emit_ordered(std::string_view event, const OrderedJson& payload) override;
    Result<void> exit(int code) override;
    void cleanup_before_exit() override;

    // Emits to the listeners of one web view only.
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload);
    // Hands an event to the pages of `labels` (UI thread); `done`, when given, learns whether
    // every one of them took it.
    // `payload_json` is the compact JSON text of the payload, made by compact_json.
    void deliver_event(const std::vector<std::string>& labels, std::string_view event,
                       const std::string& payload_json, std::function<void(Result<void>)> done);

    // UI thread only from here on.
    Result<void> start_gtk();
    int run_loop();
    Facility* facility(std::string_view name) const;
    const InvokeHandler& handler() const { return handler_; }
    EventHub& events() { return events_; }
    WebKitWebContext* web_context() const { return web_context_; }
    void forget_window(const std::string& label);
    // What a page held goes with it: called when a web view commits a new page or is destroyed.
    void add_page_gone_listener(std::function<void(const std::string& label)> listener);
    void page_gone(const std::string& label);

private:
    Result<std::shared_ptr<Window>> build_window_here(WindowSpec spec);
    void on_activate();
    void release_hold_once();
    void dispatch_event_here(const std::vector<std::string>& labels, std::string_view event,
                             const std::string& payload_json);
    Result<void> emit_text(std::string_view event, std::string payload_json);
    static void activate_cb(GApplication* application, gpointer self);

    Context context_;
    InvokeHandler handler_;
    SetupHook setup_;
    std::vector<std::unique_ptr<Facility>> facilities_;
    EventHub events_;
    std::vector<std::function<void(const std::string&)>> page_gone_listeners_;

    GtkApplication* gtk_app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    bool activated_ = false;
    bool setup_done_ = false;
    bool holding_ = false;
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};

    mutable std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows_;
};

}  // namespace wsh::detail
