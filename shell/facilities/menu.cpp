#include "menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

#include "common.hpp"
#include "shell/app.hpp"
#include "shell/detail/app_impl.hpp"
#include "shell/ui.hpp"

namespace wsh {

namespace menu_ops {

std::optional<MenuNode::Kind> kind_of(std::string_view name) {
    if (name == "Menu") return MenuNode::Kind::Menu;
    if (name == "Submenu") return MenuNode::Kind::Submenu;
    if (name == "MenuItem") return MenuNode::Kind::Item;
    if (name == "Check") return MenuNode::Kind::Check;
    if (name == "Separator") return MenuNode::Kind::Separator;
    return std::nullopt;
}

std::string_view kind_name(MenuNode::Kind kind) {
    switch (kind) {
        case MenuNode::Kind::Menu:
            return "Menu";
        case MenuNode::Kind::Submenu:
            return "Submenu";
        case MenuNode::Kind::Item:
            return "MenuItem";
        case MenuNode::Kind::Check:
            return "Check";
        case MenuNode::Kind::Separator:
            return "Separator";
    }
    return "MenuItem";
}

bool holds_items(const MenuNode& node) {
    return node.kind == MenuNode::Kind::Menu || node.kind == MenuNode::Kind::Submenu;
}

namespace {

bool contains(const MenuNode& outer, const MenuNode& inner) {
    if (&outer == &inner) return true;
    for (const auto& item : outer.items)
        if (contains(*item, inner)) return true;
    return false;
}

}  // namespace

Result<void> insert(MenuNode& menu, std::vector<std::shared_ptr<MenuNode>> items, std::size_t position) {
    if (!holds_items(menu)) return fail("menu: only a menu or a submenu holds items");
    for (const auto& item : items) {
        if (!item) return fail("menu: no such item");
        if (item->kind == MenuNode::Kind::Menu) return fail("menu: a menu cannot be an item of another");
        if (contains(*item, menu)) return fail("menu: a submenu cannot contain itself");
    }
    position = std::min(position, menu.items.size());
    menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
    return {};
}

std::shared_ptr<MenuNode> find(const MenuNode& menu, std::string_view id) {
    for (const auto& item : menu.items) {
        if (item->id == id) return item;
        if (auto below = find(*item, id)) return below;
    }
    return nullptr;
}

Json describe(const MenuNode& node) {
    Json out{{"id", node.id}, {"kind", kind_name(node.kind)}, {"rid", node.rid}};
    if (node.kind == MenuNode::Kind::Separator || node.kind == MenuNode::Kind::Menu) return out;
    out["text"] = node.text;
    out["enabled"] = node.enabled;
    if (node.kind == MenuNode::Kind::Check) out["checked"] = node.checked;
    if (node.kind == MenuNode::Kind::Submenu) {
        out["items"] = node.items.size();
    } else {
        out["accelerator"] = node.accelerator.empty() ? Json(nullptr) : Json(node.accelerator);
    }
    return out;
}

Result<std::string> gtk_accelerator(std::string_view accelerator) {
    const auto bad = [&] { return fail("menu: invalid accelerator " + std::string(accelerator)); };
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= accelerator.size()) {
        auto plus = accelerator.find('+', start);
        if (plus == std::string_view::npos) plus = accelerator.size();
        std::string part(accelerator.substr(start, plus - start));
        // "Ctrl++" names the plus key itself.
        if (part.empty() && plus + 1 == accelerator.size()) {
            part = "+";
            plus = accelerator.size();
        }
        parts.push_back(part);
        start = plus + 1;
    }
    if (parts.empty() || parts.back().empty()) return bad();
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = parts[i];
        std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
        if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol")
            out += "<Control>";
        else if (m == "shift")
            out += "<Shift>";
        else if (m == "alt" || m == "option")
            out += "<Alt>";
        else if (m == "super" || m == "meta" || m == "cmd" || m == "command")
            out += "<Super>";
        else
            return bad();
    }
    std::string key = parts.back();
    if (key == "+") key = "plus";
    if (key == "-") key = "minus";
    if (key == "=") key = "equal";
    if (key == ",") key = "comma";
    if (key == ".") key = "period";
    if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "enter") key = "Return";
    if (lower == "space") key = "space";
    if (lower == "esc" || lower == "escape") key = "Escape";
    if (lower == "del" || lower == "delete") key = "Delete";
    if (lower == "tab") key = "Tab";
    if (gdk_keyval_from_name(key.c_str()) == GDK_KEY_VoidSymbol) return bad();
    out += key;
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(out.c_str(), &keyval, &mods);
    if (keyval == 0) return bad();
    return out;
}

}  // namespace menu_ops

namespace {

using menu_ops::holds_items;
using Kind = MenuNode::Kind;

std::string unsupported(std::string_view command) {
    return "menu: " + std::string(command) + " not supported on this platform";
}

// What a native entry needs to tell its page that it was picked.
struct PickLink {
    detail::AppImpl* app;
    std::string label;
    std::weak_ptr<MenuNode> node;
};

void picked(GtkMenuItem* widget, gpointer data) {
    auto* link = static_cast<PickLink*>(data);
    auto node = link->node.lock();
    if (!node) return;
    Json payload{{"id", node->id}, {"rid", node->rid}};
    if (node->kind == Kind::Check) {
        node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != FALSE;
        payload["checked"] = node->checked;
    }
    (void)link->app->emit_to(link->label, kMenuEvent, payload);
}

GtkWidget* native_menu(const MenuNode& menu, detail::AppImpl& app, const std::string& label);

GtkWidget* native_item(const std::shared_ptr<MenuNode>& node, detail::AppImpl& app,
                       const std::string& label) {
    if (node->kind == Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* item = node->kind == Kind::Check ? gtk_check_menu_item_new_with_mnemonic(node->text.c_str())
                                                : gtk_menu_item_new_with_mnemonic(node->text.c_str());
    gtk_widget_set_sensitive(item, node->enabled ? TRUE : FALSE);
    if (node->kind == Kind::Check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked ? TRUE : FALSE);
    if (node->kind == Kind::Submenu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), native_menu(*node, app, label));
        return item;
    }
    if (!node->accelerator.empty()) {
        if (auto accel = menu_ops::gtk_accelerator(node->accelerator)) {
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(accel->c_str(), &key, &mods);
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
            if (GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
        }
    }
    g_signal_connect_data(
        item, "activate", G_CALLBACK(picked), new PickLink{&app, label, node},
        [](gpointer data, GClosure*) { delete static_cast<PickLink*>(data); }, G_CONNECT_AFTER);
    return item;
}

GtkWidget* native_menu(const MenuNode& menu, detail::AppImpl& app, const std::string& label) {
    GtkWidget* native = gtk_menu_new();
    for (const auto& item : menu.items) {
        GtkWidget* widget = native_item(item, app, label);
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(native), widget);
    }
    return native;
}

}  // namespace

void MenuFacility::popup(const std::shared_ptr<MenuNode>& menu, Invoke& call) {
    std::optional<std::pair<double, double>> at;
    if (const Json* given = facility_args::value(call, "at"); given && !given->is_null()) {
        auto x = given->is_object() && given->contains("x") && (*given)["x"].is_number()
                     ? std::optional<double>((*given)["x"].get<double>())
                     : std::nullopt;
        auto y = given->is_object() && given->contains("y") && (*given)["y"].is_number()
                     ? std::optional<double>((*given)["y"].get<double>())
                     : std::nullopt;
        if (!x || !y) return call.reply.err(facility_args::invalid("plugin:menu|popup", "at"));
        at.emplace(*x, *y);
    }
    Reply reply = call.reply;
    detail::AppImpl* app = &app_;
    const std::string label = call.window->label();
    auto posted = call.window->with_window([reply, menu, app, label, at](GtkWindow* window) {
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        if (!native || !gtk_widget_get_visible(GTK_WIDGET(window)))
            return reply.err("menu: the window is not shown");
        GdkRectangle rect{0, 0, 1, 1};
        if (at) {
            // Logical pixels of the window's content, as the page measures them.
            rect.x = static_cast<int>(at->first);
            rect.y = static_cast<int>(at->second);
        } else {
            GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer) gdk_window_get_device_position(native, pointer, &rect.x, &rect.y, nullptr);
        }
        GtkWidget* popup = native_menu(*menu, *app, label);
        gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window), nullptr);
        // Taken down after the pick has been handled: a menu deactivates before its entry activates.
        g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                             g_idle_add(
                                 [](gpointer data) -> gboolean {
                                     gtk_widget_destroy(GTK_WIDGET(data));
                                     return G_SOURCE_REMOVE;
                                 },
                                 shell);
                         }),
                         nullptr);
        gtk_menu_popup_at_rect(GTK_MENU(popup), native, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               nullptr);
        reply.ok(nullptr);
    });
    if (!posted)
        reply.err(posted.error());
    else if (ui::is_ui_thread() && !reply.answered())
        reply.err("menu: the window is gone");
}

void MenuFacility::handle(std::string_view command, Invoke& call) {
    const std::string full = "plugin:menu|" + std::string(command);
    const std::string& owner = call.window->label();
    auto node_of = [&](const Json& rid) -> std::shared_ptr<MenuNode> {
        auto id = facility_args::rid(rid);
        return id ? resources_->get<MenuNode>(owner, *id) : nullptr;
    };
    // Item resource ids: one number or a list of them.
    auto items_of = [&](const Json* given) -> std::optional<std::vector<std::shared_ptr<MenuNode>>> {
        if (!given) return std::nullopt;
        std::vector<std::shared_ptr<MenuNode>> out;
        if (given->is_array()) {
            for (const auto& one : *given) out.push_back(node_of(one));
        } else {
            out.push_back(node_of(*given));
        }
        for (const auto& item : out)
            if (!item) return std::nullopt;
        return out;
    };

    if (command == "create_default" || command == "set_as_app_menu" || command == "set_as_window_menu" ||
        command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp" ||
        command == "set_icon")
        return call.reply.err(unsupported(command));

    if (command == "new") {
        auto kind_text = facility_args::text(call, "kind");
        if (!kind_text) return call.reply.err(facility_args::missing(full, "kind"));
        auto kind = menu_ops::kind_of(*kind_text);
        if (!kind) {
            if (*kind_text == "Icon" || *kind_text == "Predefined")
                return call.reply.err(unsupported(*kind_text));
            return call.reply.err("menu: unknown kind " + *kind_text);
        }
        auto node = std::make_shared<MenuNode>();
        node->kind = *kind;
        node->id = facility_args::text(call, "id").value_or("");
        node->text = facility_args::text(call, "text").value_or("");
        node->enabled = facility_args::flag(call, "enabled").value_or(true);
        node->checked = facility_args::flag(call, "checked").value_or(false);
        if (auto accelerator = facility_args::text(call, "accelerator")) {
            auto valid = menu_ops::gtk_accelerator(*accelerator);
            if (!valid) return call.reply.err(valid.error());
            node->accelerator = *accelerator;
        }
        if (const Json* given = facility_args::value(call, "items"); given && !given->is_null()) {
            auto items = items_of(given);
            if (!items) return call.reply.err("menu: no such item");
            auto put = menu_ops::insert(*node, std::move(*items), node->items.size());
            if (!put) return call.reply.err(put.error());
        }
        node->rid = resources_->add(owner, node);
        if (node->id.empty()) node->id = std::to_string(node->rid);
        return call.reply.ok(Json{{"id", node->id}, {"rid", node->rid}});
    }

    const Json* rid = facility_args::value(call, "rid");
    if (!rid) return call.reply.err(facility_args::missing(full, "rid"));
    auto node = node_of(*rid);
    if (!node) return call.reply.err("menu: no menu or item with that resource id");

    if (command == "append" || command == "prepend" || command == "insert") {
        auto items = items_of(facility_args::value(call, "items"));
        if (!items) return call.reply.err("menu: no such item");
        std::size_t position = command == "prepend" ? 0 : node->items.size();
        if (command == "insert") {
            auto at = facility_args::integer(call, "position");
            if (!at || *at < 0) return call.reply.err(facility_args::missing(full, "position"));
            position = static_cast<std::size_t>(*at);
        }
        auto put = menu_ops::insert(*node, std::move(*items), position);
        return put ? call.reply.ok(nullptr) : call.reply.err(put.error());
    }
    if (command == "remove") {
        auto item =
            node_of(facility_args::value(call, "item") ? *facility_args::value(call, "item") : Json());
        if (!item) return call.reply.err(facility_args::missing(full, "item"));
        auto it = std::find(node->items.begin(), node->items.end(), item);
        if (it == node->items.end()) return call.reply.err("menu: the item is not in this menu");
        node->items.erase(it);
        return call.reply.ok(nullptr);
    }
    if (command == "remove_at") {
        auto at = facility_args::integer(call, "position");
        if (!at || *at < 0) return call.reply.err(facility_args::missing(full, "position"));
        if (static_cast<std::size_t>(*at) >= node->items.size()) return call.reply.ok(nullptr);
        auto removed = node->items[static_cast<std::size_t>(*at)];
        node->items.erase(node->items.begin() + *at);
        return call.reply.ok(removed->rid);
    }
    if (command == "items") {
        if (!holds_items(*node)) return call.reply.err("menu: only a menu or a submenu holds items");
        Json all = Json::array();
        for (const auto& item : node->items) all.push_back(menu_ops::describe(*item));
        return call.reply.ok(all);
    }
    if (command == "get") {
        auto id = facility_args::text(call, "id");
        if (!id) return call.reply.err(facility_args::missing(full, "id"));
        auto found = menu_ops::find(*node, *id);
        return call.reply.ok(found ? menu_ops::describe(*found) : Json(nullptr));
    }
    if (command == "popup") {
        if (!holds_items(*node)) return call.reply.err("menu: only a menu or a submenu can pop up");
        return popup(node, call);
    }

    const bool has_text = node->kind != Kind::Menu && node->kind != Kind::Separator;
    if (command == "text" || command == "set_text" || command == "is_enabled" || command == "set_enabled" ||
        command == "set_accelerator") {
        if (!has_text)
            return call.reply.err("menu: a " + std::string(menu_ops::kind_name(node->kind)) + " has no " +
                                  (command.find("enabled") != std::string_view::npos ? "enabled state"
                                   : command == "set_accelerator"                    ? "accelerator"
                                                                                     : "text"));
    }
    if (command == "text") return call.reply.ok(node->text);
    if (command == "set_text") {
        auto text = facility_args::text(call, "text");
        if (!text) return call.reply.err(facility_args::missing(full, "text"));
        node->text = *text;
        return call.reply.ok(nullptr);
    }
    if (command == "is_enabled") return call.reply.ok(node->enabled);
    if (command == "set_enabled") {
        auto enabled = facility_args::flag(call, "enabled");
        if (!enabled) return call.reply.err(facility_args::missing(full, "enabled"));
        node->enabled = *enabled;
        return call.reply.ok(nullptr);
    }
    if (command == "set_accelerator") {
        if (node->kind == Kind::Submenu) return call.reply.err("menu: a Submenu has no accelerator");
        const Json* given = facility_args::value(call, "accelerator");
        if (!given || !(given->is_null() || given->is_string()))
            return call.reply.err(facility_args::missing(full, "accelerator"));
        if (given->is_null()) {
            node->accelerator.clear();
            return call.reply.ok(nullptr);
        }
        auto valid = menu_ops::gtk_accelerator(given->get<std::string>());
        if (!valid) return call.reply.err(valid.error());
        node->accelerator = given->get<std::string>();
        return call.reply.ok(nullptr);
    }
    if (command == "is_checked" || command == "set_checked") {
        if (node->kind != Kind::Check) return call.reply.err("menu: only a Check item has a checked state");
        if (command == "is_checked") return call.reply.ok(node->checked);
        auto checked = facility_args::flag(call, "checked");
        if (!checked) return call.reply.err(facility_args::missing(full, "checked"));
        node->checked = *checked;
        return call.reply.ok(nullptr);
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
