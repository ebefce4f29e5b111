#include "webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common.hpp"
#include "shell/app.hpp"
#include "shell/ui.hpp"

namespace wsh {

namespace {

constexpr const char* kInspectorOpen = "wsh-inspector-open";

bool inspector_open(WebKitWebInspector* inspector) {
    return g_object_get_data(G_OBJECT(inspector), kInspectorOpen) != nullptr;
}

void mark_inspector(WebKitWebInspector* inspector, bool open) {
    g_object_set_data(G_OBJECT(inspector), kInspectorOpen, open ? GINT_TO_POINTER(1) : nullptr);
}

// Developer extras are off until a page asks for the inspector the first time.
Json toggle_devtools(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!webkit_settings_get_enable_developer_extras(settings))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (!g_object_get_data(G_OBJECT(inspector), "wsh-inspector-watched")) {
        g_object_set_data(G_OBJECT(inspector), "wsh-inspector-watched", GINT_TO_POINTER(1));
        // The user may close it with its own button; the next toggle then opens it again.
        g_signal_connect(inspector, "closed",
                         G_CALLBACK(+[](WebKitWebInspector* self, gpointer) { mark_inspector(self, false); }),
                         nullptr);
    }
    if (inspector_open(inspector)) {
        webkit_web_inspector_close(inspector);
        mark_inspector(inspector, false);
        return false;
    }
    webkit_web_inspector_show(inspector);
    mark_inspector(inspector, true);
    return true;
}

Json position_in_window(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0;
    if (top && top != widget) gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    const int scale = gtk_widget_get_scale_factor(widget);
    return Json{{"x", x * scale}, {"y", y * scale}};
}

Json size_in_window(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    const int scale = gtk_widget_get_scale_factor(widget);
    return Json{{"height", gtk_widget_get_allocated_height(widget) * scale},
                {"width", gtk_widget_get_allocated_width(widget) * scale}};
}

}  // namespace

void WebviewFacility::handle(std::string_view command, Invoke& call) {
    if (command == "get_all_webviews") {
        // One web view per window, labelled as its window.
        Json all = Json::array();
        for (const auto& window : call.app->windows())
            all.push_back(Json{{"label", window->label()}, {"windowLabel", window->label()}});
        return call.reply.ok(all);
    }
    using Op = Json (*)(WebKitWebView*);
    Op op = nullptr;
    if (command == "internal_toggle_devtools") op = toggle_devtools;
    if (command == "webview_position") op = position_in_window;
    if (command == "webview_size") op = size_in_window;
    if (!op) return call.reply.err(unknown_facility_command(name(), command));

    std::shared_ptr<Window> target = call.window;
    // Position and size may be read for any web view; the inspector only opens on the caller's.
    if (auto label = facility_args::text(call, "label"); label && op != toggle_devtools)
        target = call.app->window(*label);
    if (!target || !target->alive()) return call.reply.err("webview not found");
    Reply reply = call.reply;
    auto posted = target->with_webview([reply, op](WebKitWebView* view) { reply.ok(op(view)); });
    if (!posted)
        reply.err(posted.error());
    else if (ui::is_ui_thread() && !reply.answered())
        reply.err("webview not found");
}

}  // namespace wsh
