/*
 * Builds the GTK application, runs its main loop and keeps the table of windows by label.
 * Builder::build starts GTK and prepares the web context; run enters the loop, whose first
 * activation calls the setup hook, and ends the process when the loop is over. Window building and
 * event delivery happen on the UI thread, and calls from other threads are handed over to it. The
 * window table has its own mutex, because lookups may come from elsewhere. An application hold
 * keeps the loop alive from its start until setup is done and a window exists.
 */
#include "wsh/app.hpp"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "detail/app_impl.hpp"
#include "detail/channel.hpp"
#include "detail/json_text.hpp"
#include "detail/local_scheme.hpp"
#include "detail/ui_loop.hpp"
#include "detail/window_impl.hpp"
#include "facilities/builtin.hpp"
#include "wsh/ui.hpp"

extern const std::uint8_t wsh_page_api_js[];

namespace wsh {

const std::string& page_api_script() {
    // The embedded array must end in a zero byte, since this constructor finds the length by it.
    static const std::string script(reinterpret_cast<const char*>(wsh_page_api_js));
    return script;
}

// ---- the application ------------------------------------------------------------------------

namespace detail {

namespace {

std::string join_path(const char* base, const std::string& leaf) {
    gchar* joined = g_build_filename(base, leaf.c_str(), nullptr);
    std::string path(joined);
    g_free(joined);
    return path;
}

GdkPixbuf* pixbuf_of(const Icon& icon) {
    // Four bytes a pixel in rows without padding: a 2 by 3 icon needs 24 bytes. Longer data is
    // accepted and the rest ignored; shorter data or a size of zero or less gives no icon.
    const std::size_t needed =
        static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() < needed) return nullptr;
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's buffer
    // afterwards.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), needed);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

AppImpl::AppImpl(Context context, InvokeHandler handler, SetupHook setup)
    : context_(std::move(context)), handler_(std::move(handler)), setup_(std::move(setup)) {
    // Done in the body, when the context and both hooks are in place, because the facilities are
    // given a reference to this object.
    facilities_ = make_builtin_facilities(*this);
}

AppImpl::~AppImpl() = default;

// The pointer stays owned by facilities_; null means that no facility has this name.
Facility* AppImpl::facility(std::string_view name) const {
    for (const auto& facility : facilities_)
        if (facility->name() == name) return facility.get();
    return nullptr;
}

// The configuration is checked before anything is created, so a refused one leaves no directories
// behind. On failure the caller deletes this object.
Result<void> AppImpl::start_gtk() {
    const Config& config = context_.config;
    if (!valid_global_name(config.page_api_global) || !valid_global_name(config.page_internals_global))
        return fail("the page API globals must be plain names");
    // The identifier becomes the last part of the data and cache paths. A slash or a leading dot,
    // as in `../x`, could lead out of those directories, and an empty one would name the shared
    // parent itself.
    if (config.identifier.empty() || config.identifier.find('/') != std::string::npos ||
        config.identifier[0] == '.')
        return fail("the application identifier cannot name a directory");

    const std::string id = config.gtk_application_id ? config.identifier : std::string();
    if (!id.empty() && !g_application_id_is_valid(id.c_str())) return fail("invalid application id: " + id);
    // Without an id and non-unique: every launch is a process of its own.
    gtk_app_ = gtk_application_new(id.empty() ? nullptr : id.c_str(), config.gtk_application_id
                                                                          ? G_APPLICATION_DEFAULT_FLAGS
                                                                          : G_APPLICATION_NON_UNIQUE);
    if (!gtk_app_) return fail("cannot create the GTK application");
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(activate_cb), this);

    // Website data lives on disk, so cookies and storage survive a restart.
    const std::string data_dir = join_path(g_get_user_data_dir(), config.identifier);
    const std::string cache_dir = join_path(g_get_user_cache_dir(), config.identifier);
    // Mode 0700 keeps cookies and page storage to the user. It applies to directories made here;
    // an existing one keeps its mode.
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    g_mkdir_with_parents(cache_dir.c_str(), 0700);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
    const std::string cookie_file = join_path(data_dir.c_str(), "cookies.sqlite");
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The web context holds a reference of its own, so ours can go. The cookie manager belongs to
    // the data manager and is not released separately.
    g_object_unref(data);
    register_local_scheme(web_context_, context_.assets.get());
    if (context_.assets) context_.assets->setup();

    if (GdkPixbuf* icon = pixbuf_of(context_.default_icon)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    return {};
}

// Passes GLib's C callback on to the object; the user data is the `this` given to g_signal_connect
// in start_gtk.
void AppImpl::activate_cb(GApplication*, gpointer self) {
    static_cast<AppImpl*>(self)->on_activate();
}

void AppImpl::on_activate() {
    // A unique application is activated again when the user launches it a second time; setup must
    // still run once.
    if (activated_) return;
    activated_ = true;
    if (setup_) {
        // Moved to a local so that what the hook captured is freed once it has run. The member is
        // then cleared explicitly, as a moved-from std::function has no specified state.
        auto hook = std::move(setup_);
        setup_ = nullptr;
        // An exception must not unwind through GLib's C frames, which called us, so it is turned
        // into a failed result here.
        Result<void> done = [&]() -> Result<void> {
            try {
                return hook(*this);
            } catch (const std::exception& e) {
                return fail(e.what());
            }
        }();
        if (!done) {
            std::fprintf(stderr, "error while running the setup hook: %s\n", done.error().c_str());
            // _exit does not flush stdio, so the message has to be pushed out first.
            std::fflush(nullptr);
            _exit(101);
        }
    }
    // Windows built by the hook saw this flag unset and left the hold alone, so it is released
    // here for them. If the hook built none, the hold stays until build_window_here makes the
    // first window.
    setup_done_ = true;
    std::lock_guard lock(windows_mutex_);
    if (!windows_.empty()) release_hold_once();
}

// Call with windows_mutex_ held, as both callers do. The flag matches one release to the one hold
// taken in run_loop; later calls do nothing.
void AppImpl::release_hold_once() {
    if (!holding_) return;
    holding_ = false;
    g_application_release(G_APPLICATION(gtk_app_));
}

int AppImpl::run_loop() {
    // Held until the first window exists, so a setup that builds none yet does not end the loop.
    g_application_hold(G_APPLICATION(gtk_app_));
    holding_ = true;
    // Set before g_application_run, because activation, and with it the setup hook, runs inside
    // that call, and building a window is refused while the loop is not alive.
    ui::set_loop_state(ui::LoopState::Running);
    // No arguments: the command line is the program's, not GTK's.
    const int status = g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
    ui::set_loop_state(ui::LoopState::Ended);
    // A requested code wins over GTK's status: after exit(3) the result is 3, whatever
    // g_application_run returned.
    return exit_requested_.load() ? exit_code_.load() : status;
}

Result<std::shared_ptr<Window>> AppImpl::build_window(WindowSpec spec) {
    if (ui::is_ui_thread()) return build_window_here(std::move(spec));
    auto built = ui::call<Result<std::shared_ptr<Window>>>(
        [this, spec = std::move(spec)]() mutable { return build_window_here(std::move(spec)); });
    // There are two layers of result: an error here means the hand-over failed, while `*built`
    // carries the outcome of the build itself.
    if (!built) return fail(built.error());
    return *built;
}

// Runs on the UI thread. The label is reserved first, then the scripts and the channel are
// attached, and the native window comes last, so that they are in place before it is created.
Result<std::shared_ptr<Window>> AppImpl::build_window_here(WindowSpec spec) {
    if (!ui::loop_alive()) return fail("the event loop is not running");
    if (spec.label.empty()) return fail("a window needs a label");
    auto window = std::make_shared<WindowImpl>(this, spec.label);
    {
        // Check and insertion share one lock, so two windows cannot take the same label. From here
        // the window can be found by others, and each failure below must call forget_window to
        // free the label.
        std::lock_guard lock(windows_mutex_);
        if (windows_.count(spec.label))
            return fail("a window with the label `" + spec.label + "` already exists");
        windows_.emplace(spec.label, window);
    }
    // A key of the window's own: a page that learnt another window's key still cannot call here.
    auto key = make_channel_key();
    if (!key) {
        forget_window(spec.label);
        return fail(key.error());
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Scripts run at document start, ahead of the page's own, and in the top frame only, so
    // embedded frames do not get them or the key they may carry. The manager keeps its own
    // reference to each script.
    auto add_script = [content](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    if (context_.config.global_page_script) {
        const ScriptNames names{context_.config.page_api_global, context_.config.page_internals_global, *key,
                                std::string(kMessageHandler)};
        for (const auto& script : context_.global_scripts) add_script(fill_placeholders(script, names));
    }
    for (const auto& script : spec.init_scripts) add_script(script);
    // Must follow the filling of the scripts above, since the key is moved away here.
    attach_channel(*this, content, window, std::move(*key));
    auto created = window->create(spec, content, gtk_app_);
    g_object_unref(content);
    if (!created) {
        forget_window(spec.label);
        return fail(created.error());
    }
    // During setup the hold is left to on_activate; a window built later has to release it itself.
    if (setup_done_) {
        std::lock_guard lock(windows_mutex_);
        release_hold_once();
    }
    return std::static_pointer_cast<Window>(window);
}

std::shared_ptr<Window> AppImpl::window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    return it->second;
}

// Returns a copy taken under the lock, so callers can walk it, or close windows meanwhile, without
// holding the mutex.
std::vector<std::shared_ptr<Window>> AppImpl::windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<Window>> all;
    all.reserve(windows_.size());
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
}

void AppImpl::add_page_gone_listener(std::function<void(const std::string& label)> listener) {
    page_gone_listeners_.push_back(std::move(listener));
}

void AppImpl::page_gone(const std::string& label) {
    // Subscriptions go first, so listeners run when the label is no longer a target for events.
    events_.forget(label);
    for (const auto& listener : page_gone_listeners_) listener(label);
}

// An unknown label is ignored, so a repeated call does no harm. The entry is taken out under the
// lock but page_gone runs after it is dropped: a listener that calls window() or windows() would
// otherwise deadlock.
void AppImpl::forget_window(const std::string& label) {
    std::shared_ptr<WindowImpl> gone;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        gone = std::move(it->second);
        windows_.erase(it);
    }
    page_gone(label);
    // Let go of the handle after the native teardown has finished.
    (void)ui::queue([gone] {});
}

void AppImpl::dispatch_event_here(const std::vector<std::string>& labels, std::string_view event,
                                  const std::string& payload_json) {
    deliver_event(labels, event, payload_json, nullptr);
}

// Calls `done` once, after every page asked has answered. With two live pages `left` goes from 1
// to 3; their two answers and the final settle bring it to 0. With no live page the final settle
// reports success at once.
void AppImpl::deliver_event(const std::vector<std::string>& labels, std::string_view event,
                            const std::string& payload_json, std::function<void(Result<void>)> done) {
    const std::string script =
        event_dispatch_script(context_.config.page_internals_global, event, payload_json);
    struct Pending {
        std::size_t left = 1;  // one more than the pages, so none can finish before all are asked
        std::string failed;
        std::function<void(Result<void>)> done;

        void settle() {
            if (--left > 0 || !done) return;
            if (failed.empty())
                done({});
            else
                done(fail(failed));
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    for (const auto& label : labels) {
        std::shared_ptr<WindowImpl> target;
        {
            std::lock_guard lock(windows_mutex_);
            auto it = windows_.find(label);
            if (it != windows_.end()) target = it->second;
        }
        // A label whose window has gone is skipped and does not count as a failure.
        if (!target) continue;
        if (!pending->done) {
            target->evaluate(script);
            continue;
        }
        ++pending->left;
        // The answer may come after this function has returned, so the callback owns copies of the
        // names and a share of the counter.
        target->evaluate(script, [pending, label, event = std::string(event)](bool ran) {
            // The first failure is kept; later ones still count down but do not replace its text.
            if (!ran && pending->failed.empty())
                pending->failed = "event: `" + event + "` could not be delivered to `" + label + "`";
            pending->settle();
        });
    }
    pending->settle();
}

Result<void> AppImpl::emit(std::string_view event, const Json& payload) {
    return emit_text(event, compact_json(payload));
}

Result<void> AppImpl::emit_ordered(std::string_view event, const OrderedJson& payload) {
    return emit_text(event, compact_json(payload));
}

// `payload_json` is the compact JSON text of the payload, made by compact_json.
Result<void> AppImpl::emit_text(std::string_view event, std::string payload_json) {
    // Success means queued, not delivered. The event name is copied because the caller's view may
    // be gone by then, and listeners are looked up when the task runs, so pages that subscribed or
    // closed in between are taken into account.
    return ui::post([this, event = std::string(event), payload_json = std::move(payload_json)] {
        dispatch_event_here(events_.listeners_of(event), event, payload_json);
    });
}

Result<void> AppImpl::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    return ui::post(
        [this, label = std::string(label), event = std::string(event), text = compact_json(payload)] {
            // A page that does not listen is passed over silently; the caller has already had its
            // result.
            if (events_.listens(label, event)) dispatch_event_here({label}, event, text);
        });
}

Result<void> AppImpl::exit(int code) {
    if (!ui::loop_alive()) return fail("the event loop is not running");
    // Recorded where the quit happens, so a request that never ran cannot set the code, and the
    // first of several requests decides it.
    return ui::post([this, code] {
        // After exit(2) and then exit(5) the code stays 2; the second request merely asks to quit
        // again.
        if (!exit_requested_.exchange(true)) exit_code_.store(code);
        g_application_quit(G_APPLICATION(gtk_app_));
    });
}

void AppImpl::cleanup_before_exit() {
    // The process is about to end: what is worth doing is getting the output out.
    std::fflush(nullptr);
}

}  // namespace detail

// ---- builder and run ------------------------------------------------------------------------

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

// Call on the thread that will also call run, since GTK is initialised here and must be used from
// one thread. Both hooks are moved out of the builder, so a second build would need them set
// again.
Result<App*> Builder::build(Context context) {
    ui::adopt_current_thread();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    // The application lives until the process ends.
    auto* app = new detail::AppImpl(std::move(context), std::move(handler_), std::move(setup_));
    auto started = app->start_gtk();
    if (!started) {
        delete app;
        return fail(started.error());
    }
    return app;
}

// Does not return. The cast is unchecked, so `app` must come from Builder::build.
void run(App* app) {
    auto* impl = static_cast<detail::AppImpl*>(app);
    const int code = impl->run_loop();
    impl->cleanup_before_exit();
    std::fflush(nullptr);
    // Worker threads may still run; leave without running static destructors under them.
    _exit(code);
}

}  // namespace wsh
