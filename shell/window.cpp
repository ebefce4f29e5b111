/*
 * Puts one WebKit web view inside a GTK 3 top-level window and decides which addresses that view
 * may go to. Calls such as show, center and navigate are handed to the UI thread and do nothing
 * once the GTK window is gone, while GTK and WebKit signals arrive in static callbacks and become
 * events for the listeners. Two strings attached to the view carry the navigation state: the
 * address of the page last committed, and the address the shell itself asked for until that load
 * commits. The policy callback judges requests against the first and lets the second through.
 * create sets everything up, and destroy_cb takes it down by disconnecting the signals and
 * clearing both pointers.
 */
#include "detail/window_impl.hpp"

#include <cstdio>

#include "detail/app_impl.hpp"
#include "weburl/url.hpp"
#include "wsh/assets.hpp"
#include "wsh/permissions.hpp"
#include "wsh/ui.hpp"

namespace wsh::detail {

namespace {

constexpr std::string_view kDropEvent = "shell://drag-drop";

// Rounds to the nearest whole pixel and never goes below 1, because GTK wants positive sizes:
// 799.5 gives 800, 1.4 gives 1, and 0 or a negative size gives 1.
int to_pixels(double logical) {
    return logical < 1 ? 1 : static_cast<int>(logical + 0.5);
}

GQuark shown_quark() {
    static const GQuark quark = g_quark_from_static_string("wsh-shown-address");
    return quark;
}

// The view owns the string: GObject runs the deleter when the value is replaced or the view is
// finalised, so callers free nothing. A null address is stored as empty text, which shown_address
// reports just as it does a view with no address yet.
void set_shown(WebKitWebView* view, const char* uri) {
    g_object_set_qdata_full(G_OBJECT(view), shown_quark(), new std::string(uri ? uri : ""),
                            [](gpointer text) { delete static_cast<std::string*>(text); });
}

// The address the shell itself asked a web view to load, until that load commits.
GQuark own_load_quark() {
    static const GQuark quark = g_quark_from_static_string("wsh-own-load");
    return quark;
}

// The address is recorded before the load starts, because decide_policy_cb and may_load_local
// compare requests with it. load_changed_cb removes it at the commit. A second call before that
// replaces the first address, so only the later one still counts as the shell's own.
void load_own(WebKitWebView* view, const std::string& address) {
    g_object_set_qdata_full(G_OBJECT(view), own_load_quark(), new std::string(address),
                            [](gpointer text) { delete static_cast<std::string*>(text); });
    webkit_web_view_load_uri(view, address.c_str());
}

// Two origins are equal only when scheme, host and port all match; a missing port equals only
// another missing port.
struct Origin {
    std::string scheme, host;
    std::optional<std::uint16_t> port;
    bool operator==(const Origin&) const = default;
};

// The origin of a blob: address is the one of the address inside it.
std::optional<Origin> origin_of(const weburl::Url& url) {
    if (url.scheme == "blob") {
        auto inner = weburl::parse(url.path);
        // A blob inside a blob has no origin, which also keeps the recursion to a single level.
        if (!inner || inner->scheme == "blob") return std::nullopt;
        return origin_of(*inner);
    }
    // Addresses without a host, such as data:, have no origin, so same_origin is false for them
    // even against themselves.
    if (!url.host) return std::nullopt;
    return Origin{url.scheme, *url.host, url.port};
}

bool same_origin(std::string_view shown, const weburl::Url& target) {
    const auto page = weburl::parse(shown);
    if (!page) return false;
    const auto ours = origin_of(*page);
    const auto theirs = origin_of(target);
    // Both must be present before they are compared. Comparing the optionals directly would make
    // two missing origins equal.
    return ours && theirs && *ours == *theirs;
}

void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::fprintf(stderr, "download refused: %s\n", download_log_address(uri ? uri : "").c_str());
    std::fflush(stderr);
    webkit_download_cancel(download);
}

// Once per web context: nothing a page starts is ever written to the user's disk by WebKit. The
// shell's own downloads come through its commands, which the page feeds.
void refuse_downloads(WebKitWebContext* context) {
    static const GQuark quark = g_quark_from_static_string("wsh-downloads-refused");
    // Windows share the context, so the mark keeps a later window from connecting the handler
    // again, which would log and cancel each download several times.
    if (g_object_get_qdata(G_OBJECT(context), quark)) return;
    g_object_set_qdata(G_OBJECT(context), quark, GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started", G_CALLBACK(refuse_download), nullptr);
}

}  // namespace

// These rules hold for subframes as well as for the page itself. A local address needs a local
// page around it and a file: address needs a file: page; other schemes pass, and so does text that
// does not parse.
bool refused_in_any_frame(std::string_view shown, std::string_view target) {
    const auto url = weburl::parse(target);
    if (!url) return false;
    if (url->scheme == kLocalScheme) return !page_origin_of(shown).local;
    if (url->scheme == "file") return !shown.starts_with("file:");
    return false;
}

// Adds the rules for a document that would replace the whole page: data: is refused whatever is
// shown, and blob: is accepted only from the origin of the shown page. Other schemes fall through
// to the rules for frames.
bool refused_as_page(std::string_view shown, std::string_view target) {
    const auto url = weburl::parse(target);
    if (!url) return false;
    if (url->scheme == "data") return true;
    if (url->scheme == "blob") return !same_origin(shown, *url);
    return refused_in_any_frame(shown, target);
}

// Local content is open to a local page, or to the one address the shell has asked for and that
// has not committed yet. Without the second case the start-up page could not load, since nothing
// is shown at that point. The comparison is on the exact text, so the same address spelled
// differently does not match.
bool may_load_local(WebKitWebView* view, std::string_view uri) {
    if (!view) return false;
    if (page_origin_of(shown_address(view)).local) return true;
    const auto* own = static_cast<const std::string*>(g_object_get_qdata(G_OBJECT(view), own_load_quark()));
    return own && *own == uri;
}

// Shortens an address for the log, for refused navigations as well as downloads. An address with a
// host is rebuilt from its parsed parts; one without is cut from the original text, so
// data:text/plain;base64,AAAA is logged as data:text/plain.
std::string download_log_address(std::string_view address) {
    constexpr std::size_t kMost = 200;
    const auto url = weburl::parse(address);
    if (!url) return "(an address that does not parse)";
    std::string text;
    if (url->host) {
        // No user name, password, query or fragment: they may carry a token.
        text = url->scheme + "://" + *url->host + (url->port ? ":" + std::to_string(*url->port) : "") +
               url->path;
    } else {
        // Opaque addresses (blob:, data:) up to where a payload or query would begin.
        text = std::string(address.substr(0, address.find_first_of(",;?#")));
    }
    // The limit counts bytes and leaves out the dots: a text of 250 bytes becomes 200 bytes plus
    // three dots.
    if (text.size() > kMost) text = text.substr(0, kMost) + "...";
    return text;
}

// The object must be owned by a shared_ptr, because on_ui, create and destroy_cb call
// shared_from_this. The label is the key under which the app finds this window when it sends
// events, drops page resources or forgets the window.
WindowImpl::WindowImpl(AppImpl* app, std::string label) : app_(app), label_(std::move(label)) {}

// The task holds a shared_ptr, so the object lives until the task has run. window_ is tested
// inside the task, on the UI thread, because the window may be destroyed between the request and
// its turn. A call skipped for that reason is not reported: the result is only that of ui::post.
Result<void> WindowImpl::on_ui(std::function<void(WindowImpl&)> fn) {
    auto self = std::static_pointer_cast<WindowImpl>(shared_from_this());
    return ui::post([self, fn = std::move(fn)] {
        if (self->window_) fn(*self);
    });
}

Result<void> WindowImpl::show() {
    return on_ui([](WindowImpl& w) { gtk_widget_show_all(GTK_WIDGET(w.window_)); });
}

Result<void> WindowImpl::hide() {
    return on_ui([](WindowImpl& w) { gtk_widget_hide(GTK_WIDGET(w.window_)); });
}

Result<void> WindowImpl::focus() {
    return on_ui([](WindowImpl& w) { gtk_window_present(w.window_); });
}

// Takes the same path as the user's close button: delete_cb tells the listeners first, then GTK
// destroys the window and destroy_cb runs.
Result<void> WindowImpl::close() {
    return on_ui([](WindowImpl& w) { gtk_window_close(w.window_); });
}

Result<void> WindowImpl::maximize() {
    return on_ui([](WindowImpl& w) { gtk_window_maximize(w.window_); });
}

Result<void> WindowImpl::unmaximize() {
    return on_ui([](WindowImpl& w) { gtk_window_unmaximize(w.window_); });
}

Result<void> WindowImpl::set_fullscreen(bool on) {
    return on_ui([on](WindowImpl& w) {
        if (on)
            gtk_window_fullscreen(w.window_);
        else
            gtk_window_unfullscreen(w.window_);
    });
}

Result<void> WindowImpl::set_decorations(bool on) {
    return on_ui([on](WindowImpl& w) { gtk_window_set_decorated(w.window_, on ? TRUE : FALSE); });
}

// The wanted size is remembered for center and dropped by configure_cb once the window reports a
// changed size.
Result<void> WindowImpl::set_inner_size(Size logical) {
    return on_ui([logical](WindowImpl& w) {
        // GTK 3 sizes are application pixels: the monitor's scale factor is applied by GDK.
        w.requested_size_ = logical;
        gtk_window_resize(w.window_, to_pixels(logical.width), to_pixels(logical.height));
    });
}

Result<void> WindowImpl::center() {
    return on_ui([](WindowImpl& w) {
        int width = 0, height = 0;
        gtk_window_get_size(w.window_, &width, &height);
        // A resize asked for just before is not applied yet; centre for the size it will have.
        if (w.requested_size_) {
            width = to_pixels(w.requested_size_->width);
            height = to_pixels(w.requested_size_->height);
        }
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window_));
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window_));
        // A window that is not realised yet has no native window and so no monitor of its own; the
        // primary monitor stands in.
        GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native)
                                     : gdk_display_get_primary_monitor(display);
        // A display need not name a primary monitor, so its first monitor is tried next.
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        // With no monitor there is no area to compute from, and the placement is left to GTK.
        if (!monitor) {
            gtk_window_set_position(w.window_, GTK_WIN_POS_CENTER);
            return;
        }
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // The work area leaves out panels and may start away from zero, so its origin is added. An
        // 800 by 600 window in an area of 1920 by 1050 at (0, 30) goes to x = 1120 / 2 = 560 and y
        // = 30 + 450 / 2 = 255. A window larger than the area sticks out equally on both sides.
        gtk_window_move(w.window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    });
}

Result<void> WindowImpl::set_title(std::string title) {
    return on_ui(
        [title = std::move(title)](WindowImpl& w) { gtk_window_set_title(w.window_, title.c_str()); });
}

// Returns the committed address, not the one WebKit is still loading. There are two layers of
// failure: the outer result fails when the call could not be made on the UI thread, the inner one
// when the view no longer exists.
Result<std::string> WindowImpl::url() {
    auto self = std::static_pointer_cast<WindowImpl>(shared_from_this());
    auto answer = ui::call<Result<std::string>>([self]() -> Result<std::string> {
        if (!self->view_) return fail("the web view is gone");
        return shown_address(self->view_);
    });
    if (!answer) return fail(answer.error());
    return *answer;
}

// Goes through load_own so that the policy callback takes the request as the shell's and not the
// page's. Success means the request was posted, not that the page loaded.
Result<void> WindowImpl::navigate(std::string url) {
    return on_ui([url = std::move(url)](WindowImpl& w) {
        if (w.view_) load_own(w.view_, url);
    });
}

Result<void> WindowImpl::clear_website_data() {
    return on_ui([](WindowImpl& w) {
        if (!w.view_) return;
        WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(w.view_);
        // A time span of 0 clears data of any age. The data belongs to the web context, so other
        // windows on that context lose it too. No callback is given, so the caller does not learn
        // when clearing has finished.
        if (manager)
            webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    });
}

// The pointer is good only during the call. Code that keeps it may find the view destroyed later.
Result<void> WindowImpl::with_webview(std::function<void(WebKitWebView*)> fn) {
    return on_ui([fn = std::move(fn)](WindowImpl& w) {
        if (w.view_) fn(w.view_);
    });
}

Result<void> WindowImpl::with_window(std::function<void(GtkWindow*)> fn) {
    return on_ui([fn = std::move(fn)](WindowImpl& w) { fn(w.window_); });
}

void WindowImpl::on_event(std::function<void(const WindowEvent&)> listener) {
    auto self = std::static_pointer_cast<WindowImpl>(shared_from_this());
    // Through the queue even on the UI thread: the listener counts from the next turn of the loop.
    (void)ui::queue([self, listener = std::move(listener)]() mutable {
        // destroy_cb empties the list once. A listener added after that would never be called or
        // released, so it is dropped here.
        if (self->alive()) self->listeners_.push_back(std::move(listener));
    });
}

// Listeners run one after another, in the order they were added and inside the signal being
// handled, so a slow one holds up the UI.
void WindowImpl::notify(WindowEvent::Kind kind) {
    const WindowEvent event{kind};
    // A listener may add listeners; go over the ones there were.
    const auto listeners = listeners_;
    for (const auto& listener : listeners) listener(event);
}

// Works on the view directly instead of posting, so it must be called on the UI thread. When
// given, done is called once: at once with false if there is no view, otherwise when WebKit
// finishes, with false if the script threw or could not run.
void WindowImpl::evaluate(const std::string& script, std::function<void(bool ran)> done) {
    if (!view_) {
        if (done) done(false);
        return;
    }
    if (!done) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for this call, so it is freed however the callback
            // ends.
            std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // Only success or failure matters, but the finish call hands over a reference to the
            // value that has to be released.
            if (value) g_object_unref(value);
            const bool ran = error == nullptr;
            if (error) g_error_free(error);
            (*done)(ran);
        },
        new std::function<void(bool)>(std::move(done)));
}

// Reads view_ without posting, so it is for the UI thread; url is the way in from other threads.
std::string WindowImpl::current_address() const {
    return view_ ? shown_address(view_) : std::string();
}

// Runs directly on the UI thread. The signals are connected before the first load starts, so the
// callbacks see that load from its beginning, and the window is shown last, with its size, hints
// and focus setting already in place.
Result<void> WindowImpl::create(const WindowSpec& spec, WebKitUserContentManager* content,
                                GtkApplication* application) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The application runs while it has windows.
    if (application) gtk_window_set_application(window_, application);
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_default_size(window_, to_pixels(spec.inner_size.width), to_pixels(spec.inner_size.height));
    if (spec.min_inner_size || spec.max_inner_size) {
        // GTK reads only the fields whose hint bit is set. With a minimum alone, the maximum stays
        // 0 in the structure and is ignored.
        GdkGeometry geometry{};
        int hints = 0;
        if (spec.min_inner_size) {
            geometry.min_width = to_pixels(spec.min_inner_size->width);
            geometry.min_height = to_pixels(spec.min_inner_size->height);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (spec.max_inner_size) {
            geometry.max_width = to_pixels(spec.max_inner_size->width);
            geometry.max_height = to_pixels(spec.max_inner_size->height);
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_resizable(window_, spec.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window_, spec.decorations ? TRUE : FALSE);
    if (spec.always_on_top) gtk_window_set_keep_above(window_, TRUE);
    if (spec.fullscreen) gtk_window_fullscreen(window_);
    // Has to be set before the window is shown, as it tells the window manager not to focus the
    // window when it appears.
    if (!spec.focused) gtk_window_set_focus_on_map(window_, FALSE);

    // The context and the content manager can be given only at construction, hence g_object_new
    // with properties.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_->web_context(),
                                         "user-content-manager", content, nullptr));
    // The window takes ownership of the view, so nothing here releases it and destroy_cb only
    // clears the pointer.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // A page brought back from the back/forward cache would come back without the listeners and
    // resources the layer dropped when it left; load it afresh instead.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_), FALSE);

    // The handlers receive a bare pointer and hold no reference. The object must therefore stay
    // alive until destroy_cb has disconnected them.
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus_in_cb), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus_out_cb), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(configure_cb), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(state_cb), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(uri_changed_cb), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    refuse_downloads(app_->web_context());
    if (spec.drag_drop_handler) connect_drop_handler();

    if (spec.maximized) {
        auto self = std::static_pointer_cast<WindowImpl>(shared_from_this());
        // Maximising waits for an idle turn, after the code below has started the load and shown
        // the window. The source owns a heap-allocated shared_ptr, which its destroy function
        // deletes after the single run; window_ is tested because the window may be closed by
        // then.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                auto& window = *static_cast<std::shared_ptr<WindowImpl>*>(data);
                if (window->window_) gtk_window_maximize(window->window_);
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<WindowImpl>(self),
            [](gpointer data) { delete static_cast<std::shared_ptr<WindowImpl>*>(data); });
    }

    // A local value is joined with a slash, so it should be given without a leading one:
    // index.html becomes the local origin followed by /index.html.
    const std::string address = spec.address.kind == PageAddress::Kind::Local
                                    ? std::string(kLocalOrigin) + "/" + spec.address.value
                                    : spec.address.value;
    load_own(view_, address);

    // Showing the window alone does not show its children, so the view is made visible first.
    gtk_widget_show(GTK_WIDGET(view_));
    if (spec.focus_webview) gtk_widget_grab_focus(GTK_WIDGET(view_));
    if (spec.visible) {
        gtk_widget_show(GTK_WIDGET(window_));
        if (spec.focused) gtk_window_present(window_);
    }
    return {};
}

gboolean WindowImpl::focus_in_cb(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WindowImpl*>(self)->notify(WindowEvent::Kind::Focused);
    // FALSE lets GTK's own handling of the event go on; the other event callbacks return it for
    // the same reason.
    return FALSE;
}

gboolean WindowImpl::focus_out_cb(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WindowImpl*>(self)->notify(WindowEvent::Kind::Unfocused);
    return FALSE;
}

// One signal covers moves and resizes and may also repeat known values, so each event is compared
// with the last one. Going from (100, 100) at 800 by 600 to (120, 100) at the same size sends
// Moved only.
gboolean WindowImpl::configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    const bool moved = event->x != self->last_x_ || event->y != self->last_y_;
    const bool resized = event->width != self->last_width_ || event->height != self->last_height_;
    self->last_x_ = event->x;
    self->last_y_ = event->y;
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    // Dropped before the listeners run, so one that calls center gets the real size. A mere move
    // keeps the wanted size, since the resize may still be on its way.
    if (resized) self->requested_size_.reset();
    if (moved) self->notify(WindowEvent::Kind::Moved);
    if (resized) self->notify(WindowEvent::Kind::Resized);
    return FALSE;
}

// Listeners are told but cannot stop the closing: FALSE lets GTK go on to destroy the window.
gboolean WindowImpl::delete_cb(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WindowImpl*>(self)->notify(WindowEvent::Kind::CloseRequested);
    return FALSE;
}

gboolean WindowImpl::state_cb(GtkWidget*, GdkEventWindowState*, gpointer self) {
    static_cast<WindowImpl*>(self)->notify(WindowEvent::Kind::StateChanged);
    return FALSE;
}

void WindowImpl::destroy_cb(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    // GTK may emit destroy more than once for a widget; the exchange lets only the first through.
    if (!self->alive_.exchange(false)) return;
    // forget_window may drop the last other reference, so this one keeps the object alive to the
    // end of the function.
    auto keep = std::static_pointer_cast<WindowImpl>(self->shared_from_this());
    // Disconnected while the pointers are still set, so that signals sent during the teardown no
    // longer reach this object.
    if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, self);
    g_signal_handlers_disconnect_by_data(self->window_, self);
    // Cleared before Destroyed goes out: a listener that calls back into this object then finds no
    // window and no view.
    self->view_ = nullptr;
    self->window_ = nullptr;
    self->notify(WindowEvent::Kind::Destroyed);
    // Listeners may own references to this window through what they capture; clearing them breaks
    // such a cycle.
    self->listeners_.clear();
    self->app_->forget_window(self->label_);
}

void WindowImpl::load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    // Only a commit changes the shown page. A load that has merely started, or that fails before
    // this point, leaves the old address in force.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // Setting null also frees the stored string. From here on, requests from the new page are
    // judged as its own.
    g_object_set_qdata(G_OBJECT(view), own_load_quark(), nullptr);
    set_shown(view, webkit_web_view_get_uri(view));
    // Calls still on their way from the page before are no longer the shown page's.
    self->page_serial_.fetch_add(1);
    // A new page starts with no listeners and no resources of its own.
    self->app_->page_gone(self->label_);
}

void WindowImpl::uri_changed_cb(WebKitWebView* view, GParamSpec*, gpointer) {
    // Moves inside the shown page (history.pushState, fragments) never leave its origin. An
    // address of another origin is a page still loading, which counts only once it commits.
    const PageOrigin shown = page_origin_of(shown_address(view));
    const char* uri = webkit_web_view_get_uri(view);
    // With nothing committed there is no origin to compare with, so the address waits for
    // load_changed_cb.
    if (!uri || (!shown.local && shown.scheme.empty())) return;
    if (page_origin_of(uri) == shown) set_shown(view, uri);
}

// FALSE leaves the decision to WebKit's default, which is the outcome for everything not refused
// below.
gboolean WindowImpl::decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    const char* target = nullptr;
    bool as_page = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        target = request ? webkit_uri_request_get_uri(request) : nullptr;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only here does WebKit say whether the load is the page of the window itself.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Responses for subframes and for parts of a page are left alone; the frame rules were
        // applied when the navigation was requested.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        target = request ? webkit_uri_request_get_uri(request) : nullptr;
        as_page = true;
    }
    if (!target) return FALSE;
    // The shell's own loads (the start-up page, its navigations) are not a page's to judge.
    const auto* own = static_cast<const std::string*>(g_object_get_qdata(G_OBJECT(view), own_load_quark()));
    // The texts must be identical, so a redirect of the shell's load to another address is judged
    // like any other request.
    if (own && *own == target) return FALSE;
    const std::string shown = shown_address(view);
    // A data: address thus passes the first stage, where it could be meant for a frame, and is
    // refused at the response if it would become the page itself.
    if (!(as_page ? refused_as_page(shown, target) : refused_in_any_frame(shown, target))) return FALSE;
    std::fprintf(stderr, "navigation refused: %s\n", download_log_address(target).c_str());
    std::fflush(stderr);
    // TRUE only says the decision has been dealt with; without the ignore call WebKit would go on
    // waiting for one.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The two handlers form one exchange: the first asks for the dropped data, the second receives it.
// They run ahead of WebKit's own handling, which is why they can stop the signal. view_ must
// already exist.
void WindowImpl::connect_drop_handler() {
    g_signal_connect(view_, "drag-drop", G_CALLBACK(drag_drop_cb), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(drag_received_cb), this);
}

gboolean WindowImpl::drag_drop_cb(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                  gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    // Only files dragged in from outside are the layer's; drags inside the page stay the page's.
    if (gtk_drag_get_source_widget(context)) return FALSE;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool has_files = false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) has_files = true;
    if (!has_files) return FALSE;
    // The data signal also fires for requests made by others, so the flag marks the answer to this
    // one. It is set before the request in case the answer comes before gtk_drag_get_data returns.
    self->drop_pending_ = true;
    gtk_drag_get_data(widget, context, uri_list, time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void WindowImpl::drag_received_cb(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                  GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    if (!self->drop_pending_) return;
    self->drop_pending_ = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    Json paths = Json::array();
    // Null when the data holds no addresses. The loop is then skipped, g_strfreev accepts null,
    // and the event goes out with an empty list.
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // Gives null for an address that is not a local file, and such an entry is left out of the
        // list.
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path) {
            // File names may hold bytes that are not UTF-8, while JSON text must be UTF-8. The
            // display name replaces such bytes, so in that case it differs from the name on disk.
            gchar* text = g_filename_display_name(path);
            paths.push_back(text);
            g_free(text);
            g_free(path);
        }
    }
    g_strfreev(uris);
    // Reports success, and FALSE for deletion so that the source keeps its files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    (void)self->app_->emit_to(self->label_, kDropEvent, Json{{"paths", paths}});
}

}  // namespace wsh::detail

namespace wsh {

// Returns a copy, so the result stays good after the view moves on. It is empty until the first
// commit.
std::string shown_address(WebKitWebView* view) {
    const auto* text =
        static_cast<const std::string*>(g_object_get_qdata(G_OBJECT(view), detail::shown_quark()));
    return text ? *text : std::string();
}

}  // namespace wsh
