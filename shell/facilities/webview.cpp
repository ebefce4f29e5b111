#include "webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common.hpp"
#include "posted.hpp"
#include "wsh/app.hpp"

namespace wsh {

namespace {

// Developer extras are off until a page asks for the inspector the first time. The inspector's
// own view tells whether it is open, however it was opened or closed (its context menu entry,
// its close button): WebKit makes it on show and drops it on close, both at once.
Json toggle_devtools(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!webkit_settings_get_enable_developer_extras(settings))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_web_view(inspector)) {
        webkit_web_inspector_close(inspector);
        return false;
    }
    webkit_web_inspector_show(inspector);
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
    auto label = facility_args::opt_text(call, "label");
    if (!label) return call.reply.err(label.error());
    if (*label && op != toggle_devtools) target = call.app->window(**label);
    if (!target || !target->alive()) return call.reply.err("webview not found");
    Reply reply = call.reply;
    auto posted = target->with_webview([reply, op](WebKitWebView* view) { reply.ok(op(view)); });
    answer_if_gone(reply, posted, "webview not found");
}

}  // namespace wsh
