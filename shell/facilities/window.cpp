#include "window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "common.hpp"
#include "posted.hpp"
#include "wsh/app.hpp"

namespace wsh {

namespace theme_ops {

std::optional<std::string> from_color_scheme(std::uint32_t value) {
    if (value == 1) return "dark";
    if (value == 2) return "light";
    return std::nullopt;
}

std::string from_gtk(const char* gtk_theme_variable, bool prefer_dark, std::string_view theme_name) {
    const auto lower = [](std::string_view text) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    };
    // GTK itself draws what the variable names, whatever the settings say.
    if (gtk_theme_variable && *gtk_theme_variable) {
        const std::string theme = lower(gtk_theme_variable);
        const auto colon = theme.rfind(':');
        const bool dark_variant = colon != std::string::npos && theme.substr(colon + 1) == "dark";
        return dark_variant || theme.substr(0, colon).ends_with("-dark") ? "dark" : "light";
    }
    if (prefer_dark) return "dark";
    return lower(theme_name).ends_with("-dark") ? "dark" : "light";
}

// What GTK draws: the theme's window background, dark or light. Only with a display; nullopt
// without one or when the theme names no background colour.
std::optional<std::string> from_drawn_theme() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return std::nullopt;
    GtkStyleContext* context = gtk_style_context_new();
    GtkWidgetPath* path = gtk_widget_path_new();
    gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
    gtk_style_context_set_path(context, path);
    gtk_widget_path_unref(path);
    gtk_style_context_set_screen(context, screen);
    GdkRGBA background{};
    const bool found = gtk_style_context_lookup_color(context, "theme_bg_color", &background) != FALSE;
    g_object_unref(context);
    if (!found) return std::nullopt;
    const double luminance = 0.2126 * background.red + 0.7152 * background.green + 0.0722 * background.blue;
    return luminance < 0.5 ? "dark" : "light";
}

std::string from_desktop_settings() {
    if (auto drawn = from_drawn_theme()) return *drawn;
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
                     nullptr);
    std::string theme = from_gtk(g_getenv("GTK_THEME"), prefer_dark != FALSE, name ? name : "");
    g_free(name);
    return theme;
}

namespace {

constexpr int kPortalTimeoutMs = 500;

struct PortalAsk {
    GDBusConnection* bus;
    std::function<void(std::optional<std::string>)> done;
    bool tried_read = false;
};

void call_portal(PortalAsk* ask);

// "Read" wraps the value in one more variant than "ReadOne"; unwrap whatever is there.
std::optional<std::uint32_t> scheme_of(GVariant* reply) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<std::uint32_t> scheme;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(value);
    if (value) g_variant_unref(value);
    return scheme;
}

void portal_answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* ask = static_cast<PortalAsk*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply && !ask->tried_read && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        // An older portal: it only has "Read".
        g_clear_error(&error);
        ask->tried_read = true;
        call_portal(ask);
        return;
    }
    g_clear_error(&error);
    std::optional<std::string> theme;
    if (auto scheme = scheme_of(reply)) theme = from_color_scheme(*scheme);
    if (reply) g_variant_unref(reply);
    auto done = std::move(ask->done);
    g_object_unref(ask->bus);
    delete ask;
    done(theme);
}

void call_portal(PortalAsk* ask) {
    g_dbus_connection_call(ask->bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", ask->tried_read ? "Read" : "ReadOne",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr,
                           portal_answered, ask);
}

}  // namespace

void ask_portal(GDBusConnection* bus, std::function<void(std::optional<std::string>)> done) {
    if (!bus) return done(std::nullopt);
    call_portal(new PortalAsk{G_DBUS_CONNECTION(g_object_ref(bus)), std::move(done)});
}

}  // namespace theme_ops

namespace {

void answer_theme(const Reply& reply) {
    struct Pending {
        Reply reply;
    };
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            g_clear_error(&error);
            Reply reply = pending->reply;
            theme_ops::ask_portal(bus, [reply](std::optional<std::string> theme) {
                reply.ok(theme ? *theme : theme_ops::from_desktop_settings());
            });
            if (bus) g_object_unref(bus);
        },
        new Pending{reply});
}

Json point(int x, int y) {
    return Json{{"x", x}, {"y", y}};
}

Json size_of(int width, int height) {
    return Json{{"height", height}, {"width", width}};
}

// Monitors in physical pixels: GDK's are logical, times the monitor's scale.
Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return Json{
        {"name", model ? Json(model) : Json(nullptr)},
        {"position", point(area.x * scale, area.y * scale)},
        {"scaleFactor", scale},
        {"size", size_of(area.width * scale, area.height * scale)},
        {"workArea", Json{{"position", point(work.x * scale, work.y * scale)},
                          {"size", size_of(work.width * scale, work.height * scale)}}},
    };
}

GdkDisplay* display_of(GtkWindow* window) {
    return window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
}

GdkMonitor* primary_of(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

GdkMonitor* monitor_at_physical(GdkDisplay* display, double x, double y) {
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const double left = area.x * scale, top = area.y * scale;
        if (x >= left && y >= top && x < left + area.width * scale && y < top + area.height * scale)
            return monitor;
    }
    return nullptr;
}

int scale_of(GtkWindow* w) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(w));
}

GdkWindowState state_of(GtkWindow* w) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
    return native ? gdk_window_get_state(native) : static_cast<GdkWindowState>(0);
}

using Reader = Result<Json> (*)(GtkWindow*, const Invoke&);

Result<Json> cursor_position(GtkWindow* w, const Invoke&) {
    GdkDisplay* display = display_of(w);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("window: there is no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return point(x * scale, y * scale);
}

Result<Json> inner_position(GtkWindow* w, const Invoke&) {
    int x = 0, y = 0;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w)))
        gdk_window_get_origin(native, &x, &y);
    else
        gtk_window_get_position(w, &x, &y);
    return point(x * scale_of(w), y * scale_of(w));
}

Result<Json> inner_size(GtkWindow* w, const Invoke&) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    GtkWidget* measured = child ? child : GTK_WIDGET(w);
    return size_of(gtk_widget_get_allocated_width(measured) * scale_of(w),
                   gtk_widget_get_allocated_height(measured) * scale_of(w));
}

// The frame the window manager puts around the window is part of the outer rectangle.
GdkRectangle outer_rect(GtkWindow* w) {
    GdkRectangle rect{};
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w))) {
        gdk_window_get_frame_extents(native, &rect);
    } else {
        gtk_window_get_position(w, &rect.x, &rect.y);
        gtk_window_get_size(w, &rect.width, &rect.height);
    }
    return rect;
}

Result<Json> outer_position(GtkWindow* w, const Invoke&) {
    const GdkRectangle rect = outer_rect(w);
    return point(rect.x * scale_of(w), rect.y * scale_of(w));
}

Result<Json> outer_size(GtkWindow* w, const Invoke&) {
    const GdkRectangle rect = outer_rect(w);
    return size_of(rect.width * scale_of(w), rect.height * scale_of(w));
}

Result<Json> monitor_from_point(GtkWindow* w, const Invoke& call) {
    auto x = facility_args::number(call, "x");
    if (!x) return fail(x.error());
    auto y = facility_args::number(call, "y");
    if (!y) return fail(y.error());
    return monitor_json(monitor_at_physical(display_of(w), *x, *y));
}

Result<Json> available_monitors(GtkWindow* w, const Invoke&) {
    GdkDisplay* display = display_of(w);
    Json all = Json::array();
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return all;
}

Result<Json> current_monitor(GtkWindow* w, const Invoke&) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
    if (!native) return Json(nullptr);
    return monitor_json(gdk_display_get_monitor_at_window(display_of(w), native));
}

Result<Json> flag(bool value) {
    return Json(value);
}

// Window state reads; each runs on the UI thread, where facility calls are handled.
const std::map<std::string_view, Reader>& readers() {
    static const std::map<std::string_view, Reader> table{
        {"available_monitors", available_monitors},
        {"current_monitor", current_monitor},
        {"cursor_position", cursor_position},
        {"inner_position", inner_position},
        {"inner_size", inner_size},
        {"is_always_on_top",
         [](GtkWindow* w, const Invoke&) { return flag((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); }},
        {"is_closable",
         [](GtkWindow* w, const Invoke&) { return flag(gtk_window_get_deletable(w) != FALSE); }},
        {"is_decorated",
         [](GtkWindow* w, const Invoke&) { return flag(gtk_window_get_decorated(w) != FALSE); }},
        {"is_enabled",
         [](GtkWindow* w, const Invoke&) { return flag(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE); }},
        {"is_focused", [](GtkWindow* w, const Invoke&) { return flag(gtk_window_is_active(w) != FALSE); }},
        {"is_fullscreen",
         [](GtkWindow* w, const Invoke&) { return flag((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
        // GTK lets a window be maximised exactly when it can be resized.
        {"is_maximizable",
         [](GtkWindow* w, const Invoke&) { return flag(gtk_window_get_resizable(w) != FALSE); }},
        {"is_maximized",
         [](GtkWindow* w, const Invoke&) { return flag(gtk_window_is_maximized(w) != FALSE); }},
        // GTK has no way to keep a window from being minimised.
        {"is_minimizable", [](GtkWindow*, const Invoke&) { return flag(true); }},
        {"is_minimized",
         [](GtkWindow* w, const Invoke&) { return flag((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
        {"is_resizable",
         [](GtkWindow* w, const Invoke&) { return flag(gtk_window_get_resizable(w) != FALSE); }},
        {"is_visible",
         [](GtkWindow* w, const Invoke&) { return flag(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); }},
        {"monitor_from_point", monitor_from_point},
        {"outer_position", outer_position},
        {"outer_size", outer_size},
        {"primary_monitor",
         [](GtkWindow* w, const Invoke&) { return Result<Json>(monitor_json(primary_of(display_of(w)))); }},
        {"scale_factor", [](GtkWindow* w, const Invoke&) { return Result<Json>(Json(scale_of(w))); }},
        {"title",
         [](GtkWindow* w, const Invoke&) {
             const char* t = gtk_window_get_title(w);
             return Result<Json>(Json(t ? t : ""));
         }},
    };
    return table;
}

}  // namespace

void WindowFacility::handle(std::string_view command, Invoke& call) {
    if (command == "get_all_windows") {
        Json labels = Json::array();
        for (const auto& window : call.app->windows()) labels.push_back(window->label());
        return call.reply.ok(labels);
    }
    if (command == "activity_name" || command == "scene_identifier")
        return call.reply.err("window: " + std::string(command) + " not supported on this platform");
    if (command == "theme") return answer_theme(call.reply);

    std::shared_ptr<Window> target = call.window;
    const bool toggle = command == "internal_toggle_maximize";
    auto reader = readers().find(command);
    if (!toggle && reader == readers().end())
        return call.reply.err(unknown_facility_command(name(), command));
    // Reads may name another window; the toggle only ever acts on the caller's own.
    auto label = facility_args::opt_text(call, "label");
    if (!label) return call.reply.err(label.error());
    if (*label && !toggle) target = call.app->window(**label);
    if (!target || !target->alive()) return call.reply.err("window not found");

    Reply reply = call.reply;
    Result<void> posted;
    if (toggle) {
        posted = target->with_window([reply](GtkWindow* w) {
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else if (gtk_window_get_resizable(w))
                gtk_window_maximize(w);
            reply.ok(nullptr);
        });
    } else {
        const Reader read = reader->second;
        posted =
            target->with_window([reply, read, args = call](GtkWindow* w) { reply.answer(read(w, args)); });
    }
    answer_if_gone(reply, posted, "window not found");
}

}  // namespace wsh
