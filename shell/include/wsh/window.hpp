// Windows and their web views, addressed by label. Every window has exactly one web view,
// whose label equals the window's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

// The native window and web view that a window hands out; only code that works on them includes
// GTK's and WebKit's headers.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace wsh {

struct Size {
    double width = 0;
    double height = 0;
};

// What a web view loads first: a remote address, or a path of the local content.
struct PageAddress {
    enum class Kind { Remote, Local };
    Kind kind = Kind::Remote;
    std::string value;  // the address text, or the asset path ("index.html")

    static PageAddress remote(std::string url) { return {Kind::Remote, std::move(url)}; }
    static PageAddress local(std::string path) { return {Kind::Local, std::move(path)}; }
};

struct WindowSpec {
    std::string label;
    std::string title;
    Size inner_size{800, 600};  // logical pixels
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool maximized = false;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool focused = true;
    bool fullscreen = false;
    bool always_on_top = false;

    PageAddress address;
    std::vector<std::string> init_scripts;  // main frame only, at document start
    bool drag_drop_handler = true;          // the layer's own file-drop handling
    bool focus_webview = true;
};

struct WindowEvent {
    enum class Kind { Focused, Unfocused, Moved, Resized, CloseRequested, Destroyed, StateChanged };
    Kind kind;
};

// A handle on one window. Methods may be called from any thread; operations that change
// the window run on the UI thread (at once there, posted from elsewhere: the call then
// returns before the change is made and fails only when the event loop is gone).
class Window : public std::enable_shared_from_this<Window> {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> focus() = 0;
    virtual Result<void> close() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual Result<void> set_decorations(bool on) = 0;
    virtual Result<void> set_inner_size(Size logical) = 0;
    virtual Result<void> center() = 0;
    virtual Result<void> set_title(std::string title) = 0;

    // The address of the page the web view shows (see `shown_address`). Blocks off the UI
    // thread until the UI thread answers; fails when the web view is gone or the loop has ended.
    virtual Result<std::string> url() = 0;
    virtual Result<void> navigate(std::string url) = 0;
    // Starts clearing all website data of the web view's context; nobody waits for it.
    virtual Result<void> clear_website_data() = 0;

    // Hands the native web view to `fn` on the UI thread (at once there, posted otherwise).
    virtual Result<void> with_webview(std::function<void(WebKitWebView*)> fn) = 0;
    // Same for the native window.
    virtual Result<void> with_window(std::function<void(GtkWindow*)> fn) = 0;

    // Registers a listener; it takes effect through the UI thread's event queue.
    virtual void on_event(std::function<void(const WindowEvent&)> listener) = 0;

    // False once the window has been destroyed.
    virtual bool alive() const = 0;

    // Counts the pages the web view has committed; a call made by one page can tell, from any
    // thread, whether that page is still the one shown.
    virtual std::uint64_t page_serial() const = 0;
};

// The address of the page `view` shows, "" before its first page (UI thread). Unlike
// webkit_web_view_get_uri, it does not move to a page that is still loading: until the new
// page commits, the old one keeps running its scripts under its own address.
std::string shown_address(WebKitWebView* view);

}  // namespace wsh
