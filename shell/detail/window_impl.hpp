// One native window with its one web view; every GTK call happens on the UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wsh/window.hpp"

namespace wsh::detail {

class AppImpl;

class WindowImpl final : public Window {
public:
    WindowImpl(AppImpl* app, std::string label);
    ~WindowImpl() override = default;

    const std::string& label() const override { return label_; }

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> focus() override;
    Result<void> close() override;
    Result<void> maximize() override;
    Result<void> unmaximize() override;
    Result<void> set_fullscreen(bool on) override;
    Result<void> set_decorations(bool on) override;
    Result<void> set_inner_size(Size logical) override;
    Result<void> center() override;
    Result<void> set_title(std::string title) override;
    Result<std::string> url() override;
    Result<void> navigate(std::string url) override;
    Result<void> clear_website_data() override;
    Result<void> with_webview(std::function<void(WebKitWebView*)> fn) override;
    Result<void> with_window(std::function<void(GtkWindow*)> fn) override;
    void on_event(std::function<void(const WindowEvent&)> listener) override;
    bool alive() const override { return alive_.load(); }
    std::uint64_t page_serial() const override { return page_serial_.load(); }

    // Creates the native window and web view (UI thread).
    Result<void> create(const WindowSpec& spec, WebKitUserContentManager* content,
                        GtkApplication* application);
    // Runs `script` in the web view's page (UI thread); `done`, when given, learns whether it ran
    // to its end.
    void evaluate(const std::string& script, std::function<void(bool ran)> done = nullptr);
    // The address of the page the web view shows, "" when it has none or is gone (UI thread).
    std::string current_address() const;

private:
    Result<void> on_ui(std::function<void(WindowImpl&)> fn);
    void notify(WindowEvent::Kind kind);
    void connect_drop_handler();

    static gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean configure_cb(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean state_cb(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void destroy_cb(GtkWidget*, gpointer self);
    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void uri_changed_cb(WebKitWebView*, GParamSpec*, gpointer self);
    static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static gboolean drag_drop_cb(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void drag_received_cb(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                                 gpointer self);

    AppImpl* app_;
    std::string label_;
    std::atomic<bool> alive_{true};
    std::atomic<std::uint64_t> page_serial_{0};

    // UI thread only.
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::vector<std::function<void(const WindowEvent&)>> listeners_;
    std::optional<Size> requested_size_;
    int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
    bool drop_pending_ = false;
};

// The navigation policy of every window, for pages: the page `shown` (the address it shows)
// may not take any frame to the local content unless it is local content itself, nor to a file
// unless it is one; and may not make its window show a data: address (an origin of its own) or a
// blob: address of another origin. The shell's own loads are not asked.
bool refused_in_any_frame(std::string_view shown, std::string_view target);
bool refused_as_page(std::string_view shown, std::string_view target);

// True when `view` may be given the local content at `uri`: it shows local content, or the shell
// itself is loading `uri` there (UI thread).
bool may_load_local(WebKitWebView* view, std::string_view uri);

// An address as the log may show it: no user name, password, query, fragment or data payload.
std::string download_log_address(std::string_view address);

}  // namespace wsh::detail
