#include "window.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <map>

#include "common.hpp"
#include "shell/app.hpp"

namespace wsh {

namespace {

using Reader = std::function<Json(GtkWindow*)>;

Json size_of(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// Window state reads; each runs on the UI thread, where facility calls are handled.
const std::map<std::string_view, Reader>& readers() {
    static const std::map<std::string_view, Reader> table{
        {"title", [](GtkWindow* w) { const char* t = gtk_window_get_title(w); return Json(t ? t : ""); }},
        {"is_visible", [](GtkWindow* w) { return Json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); }},
        {"is_maximized", [](GtkWindow* w) { return Json(gtk_window_is_maximized(w) != FALSE); }},
        {"is_decorated", [](GtkWindow* w) { return Json(gtk_window_get_decorated(w) != FALSE); }},
        {"is_resizable", [](GtkWindow* w) { return Json(gtk_window_get_resizable(w) != FALSE); }},
        {"is_focused", [](GtkWindow* w) { return Json(gtk_window_is_active(w) != FALSE); }},
        {"is_fullscreen",
         [](GtkWindow* w) {
             GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
             return Json(native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
         }},
        {"is_minimized",
         [](GtkWindow* w) {
             GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
             return Json(native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0);
         }},
        {"scale_factor", [](GtkWindow* w) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); }},
        {"inner_size",
         [](GtkWindow* w) {
             GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
             const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
             GtkWidget* measured = child ? child : GTK_WIDGET(w);
             return size_of(gtk_widget_get_allocated_width(measured) * scale,
                            gtk_widget_get_allocated_height(measured) * scale);
         }},
        {"outer_size",
         [](GtkWindow* w) {
             int width = 0, height = 0;
             gtk_window_get_size(w, &width, &height);
             const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
             return size_of(width * scale, height * scale);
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
    auto reader = readers().find(command);
    if (reader == readers().end()) return call.reply.err(unknown_facility_command(name(), command));
    std::shared_ptr<Window> target = call.window;
    if (auto label = facility_args::text(call, "label")) target = call.app->window(*label);
    if (!target || !target->alive()) return call.reply.err("window not found");
    Reply reply = call.reply;
    auto read = reader->second;
    auto posted = target->with_window([reply, read](GtkWindow* window) { reply.ok(read(window)); });
    if (!posted) reply.err(posted.error());
}

}  // namespace wsh
