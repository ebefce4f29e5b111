#include "menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common.hpp"
#include "shell/app.hpp"
#include "shell/detail/app_impl.hpp"
#include "shell/ui.hpp"

namespace wsh {

// The children outlive their place here only when a page still holds them.
MenuNode::~MenuNode() {
    for (const auto& item : items)
        if (item && item->parent == this) item->parent = nullptr;
    if (tally) --*tally;
}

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

std::optional<std::string> lacks(MenuNode::Kind kind, Property property) {
    const bool has_text = kind != MenuNode::Kind::Menu && kind != MenuNode::Kind::Separator;
    const std::string a_kind = "menu: a " + std::string(kind_name(kind));
    switch (property) {
        case Property::Text:
            if (!has_text) return a_kind + " has no text";
            break;
        case Property::Enabled:
            if (!has_text) return a_kind + " has no enabled state";
            break;
        case Property::Accelerator:
            if (!has_text || kind == MenuNode::Kind::Submenu) return a_kind + " has no accelerator";
            break;
        case Property::Checked:
            if (kind != MenuNode::Kind::Check) return "menu: only a Check item has a checked state";
            break;
    }
    return std::nullopt;
}

bool holds_items(const MenuNode& node) {
    return node.kind == MenuNode::Kind::Menu || node.kind == MenuNode::Kind::Submenu;
}

namespace {

// Whether `inner` is `outer` or lies somewhere below it: a walk up, no recursion.
bool encloses(const MenuNode& outer, const MenuNode& inner) {
    for (const MenuNode* at = &inner; at; at = at->parent)
        if (at == &outer) return true;
    return false;
}

// The menus from `menu` up to the top of its tree, `menu` included.
std::size_t levels_above(const MenuNode& menu) {
    std::size_t levels = 0;
    for (const MenuNode* at = &menu; at; at = at->parent) ++levels;
    return levels;
}

// The levels of menus from `node` down (0 for a plain entry). Trees are never deeper than
// kMaxDepth, and so neither is this recursion.
std::size_t levels_below(const MenuNode& node) {
    if (!holds_items(node)) return 0;
    std::size_t deepest = 0;
    for (const auto& item : node.items) deepest = std::max(deepest, levels_below(*item));
    return deepest + 1;
}

}  // namespace

Result<void> insert(MenuNode& menu, std::vector<std::shared_ptr<MenuNode>> items, std::size_t position) {
    if (!holds_items(menu)) return fail("menu: only a menu or a submenu holds items");
    const std::size_t above = levels_above(menu);
    std::set<const MenuNode*> seen;
    for (const auto& item : items) {
        if (!item) return fail("menu: no such item");
        if (item->kind == MenuNode::Kind::Menu) return fail("menu: a menu cannot be an item of another");
        if (encloses(*item, menu)) return fail("menu: a submenu cannot contain itself");
        // One place each keeps menus trees: shared entries would make every walk grow with each level.
        if (item->parent) return fail("menu: the item is in a menu already");
        if (!seen.insert(item.get()).second) return fail("menu: the same item is given twice");
        if (above + levels_below(*item) > kMaxDepth) return fail("menu: menus nest at most 32 levels deep");
    }
    for (const auto& item : items) item->parent = &menu;
    position = std::min(position, menu.items.size());
    menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
    return {};
}

std::shared_ptr<MenuNode> remove_at(MenuNode& menu, std::size_t position) {
    if (position >= menu.items.size()) return nullptr;
    auto removed = menu.items[position];
    menu.items.erase(menu.items.begin() + static_cast<std::ptrdiff_t>(position));
    removed->parent = nullptr;
    return removed;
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

std::optional<std::pair<int, int>> popup_point(const Json& at) {
    if (!at.is_object()) return std::nullopt;
    const auto coordinate = [&](const char* key) -> std::optional<int> {
        auto it = at.find(key);
        if (it == at.end() || !it->is_number()) return std::nullopt;
        const double v = it->get<double>();
        if (std::isnan(v)) return std::nullopt;
        return static_cast<int>(std::clamp(v, -kMaxPopupOffset, kMaxPopupOffset));
    };
    auto x = coordinate("x");
    auto y = coordinate("y");
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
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
        if (auto accel = menu_ops::parse_accelerator(node->accelerator)) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
            if (GTK_IS_ACCEL_LABEL(child))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), accel->key,
                                          static_cast<GdkModifierType>(accel->mods));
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
    auto read_at = facility_args::optional(call, "at", menu_ops::popup_point);
    if (!read_at) return call.reply.err(read_at.error());
    const std::optional<std::pair<int, int>> at = *read_at;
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
            rect.x = at->first;
            rect.y = at->second;
        } else {
            GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer) gdk_window_get_device_position(native, pointer, &rect.x, &rect.y, nullptr);
        }
        GtkWidget* popup = native_menu(*menu, *app, label);
        gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window), nullptr);
        // Taken down after the pick has been handled: a menu deactivates before its entry activates.
        // The idle holds its own reference, as the window (and the menu with it) may go first.
        g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                             g_idle_add_full(
                                 G_PRIORITY_DEFAULT_IDLE,
                                 [](gpointer data) -> gboolean {
                                     gtk_widget_destroy(GTK_WIDGET(data));
                                     return G_SOURCE_REMOVE;
                                 },
                                 g_object_ref(shell), g_object_unref);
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
    const std::string& owner = call.window->label();
    // Item resource ids: one number or a list of them.
    auto items_of = [&]() -> Result<std::vector<std::shared_ptr<MenuNode>>> {
        const Json* given = args::lookup(call, "items");
        if (!given) return fail(args::missing(call.command, "items"));
        std::vector<const Json*> ids;
        if (given->is_array()) {
            for (const auto& one : *given) ids.push_back(&one);
        } else {
            ids.push_back(given);
        }
        std::vector<std::shared_ptr<MenuNode>> out;
        for (const Json* one : ids) {
            auto id = facility_args::as_rid(*one);
            if (!id) return fail(facility_args::invalid(call.command, "items"));
            auto item = resources_->get<MenuNode>(owner, *id);
            if (!item) return fail("menu: no such item");
            out.push_back(std::move(item));
        }
        return out;
    };

    if (command == "create_default" || command == "set_as_app_menu" || command == "set_as_window_menu" ||
        command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp" ||
        command == "set_icon")
        return call.reply.err(unsupported(command));

    if (command == "new") {
        auto kind_text = facility_args::text(call, "kind");
        if (!kind_text) return call.reply.err(kind_text.error());
        auto kind = menu_ops::kind_of(*kind_text);
        if (!kind) {
            if (*kind_text == "Icon" || *kind_text == "Predefined")
                return call.reply.err(unsupported(*kind_text));
            return call.reply.err("menu: unknown kind " + *kind_text);
        }
        auto id = facility_args::opt_text(call, "id");
        if (!id) return call.reply.err(id.error());
        auto text = facility_args::opt_text(call, "text");
        if (!text) return call.reply.err(text.error());
        auto accelerator = facility_args::opt_text(call, "accelerator");
        if (!accelerator) return call.reply.err(accelerator.error());
        auto enabled = facility_args::opt_flag(call, "enabled");
        if (!enabled) return call.reply.err(enabled.error());
        auto checked = facility_args::opt_flag(call, "checked");
        if (!checked) return call.reply.err(checked.error());
        // What a kind has no setter for cannot be given when the entry is made either; null is not given.
        for (const auto& [given, property] :
             {std::pair{text->has_value(), menu_ops::Property::Text},
              std::pair{enabled->has_value(), menu_ops::Property::Enabled},
              std::pair{accelerator->has_value(), menu_ops::Property::Accelerator},
              std::pair{checked->has_value(), menu_ops::Property::Checked}}) {
            if (!given) continue;
            if (auto refused = menu_ops::lacks(*kind, property)) return call.reply.err(*refused);
        }
        // Closed entries that are still items of a menu count too: they live on there.
        auto& tally = tallies_[owner];
        if (!tally) tally = std::make_shared<std::atomic<std::size_t>>(0);
        if (*tally >= menu_ops::kMaxNodes)
            return call.reply.err("menu: a page may have at most 10000 menu entries");
        auto node = std::make_shared<MenuNode>();
        node->tally = tally;
        ++*tally;
        node->kind = *kind;
        node->id = id->value_or("");
        node->text = text->value_or("");
        node->enabled = enabled->value_or(true);
        node->checked = checked->value_or(false);
        if (*accelerator) {
            auto valid = menu_ops::parse_accelerator(**accelerator);
            if (!valid) return call.reply.err(valid.error());
            node->accelerator = **accelerator;
        }
        if (const Json* items_given = args::lookup(call, "items"); items_given && !items_given->is_null()) {
            auto items = items_of();
            if (!items) return call.reply.err(items.error());
            auto put = menu_ops::insert(*node, std::move(*items), node->items.size());
            if (!put) return call.reply.err(put.error());
        }
        auto added = resources_->add(owner, node);
        if (!added) return call.reply.err(added.error());
        node->rid = *added;
        if (node->id.empty()) node->id = std::to_string(node->rid);
        return call.reply.ok(Json{{"id", node->id}, {"rid", node->rid}});
    }

    auto rid = facility_args::rid(call);
    if (!rid) return call.reply.err(rid.error());
    auto node = resources_->get<MenuNode>(owner, *rid);
    if (!node) return call.reply.err("menu: no menu or item with that resource id");

    if (command == "append" || command == "prepend" || command == "insert") {
        auto items = items_of();
        if (!items) return call.reply.err(items.error());
        std::size_t position = command == "prepend" ? 0 : node->items.size();
        if (command == "insert") {
            auto at = facility_args::count(call, "position");
            if (!at) return call.reply.err(at.error());
            position = *at;
        }
        auto put = menu_ops::insert(*node, std::move(*items), position);
        return put ? call.reply.ok(nullptr) : call.reply.err(put.error());
    }
    if (command == "remove") {
        auto item_id = facility_args::rid(call, "item");
        if (!item_id) return call.reply.err(item_id.error());
        auto item = resources_->get<MenuNode>(owner, *item_id);
        auto it = item ? std::find(node->items.begin(), node->items.end(), item) : node->items.end();
        if (it == node->items.end()) return call.reply.err("menu: the item is not in this menu");
        menu_ops::remove_at(*node, static_cast<std::size_t>(it - node->items.begin()));
        return call.reply.ok(nullptr);
    }
    if (command == "remove_at") {
        auto at = facility_args::count(call, "position");
        if (!at) return call.reply.err(at.error());
        auto removed = menu_ops::remove_at(*node, *at);
        return call.reply.ok(removed ? Json(removed->rid) : Json(nullptr));
    }
    if (command == "items") {
        if (!holds_items(*node)) return call.reply.err("menu: only a menu or a submenu holds items");
        Json all = Json::array();
        for (const auto& item : node->items) all.push_back(menu_ops::describe(*item));
        return call.reply.ok(all);
    }
    if (command == "get") {
        auto id = facility_args::text(call, "id");
        if (!id) return call.reply.err(id.error());
        auto found = menu_ops::find(*node, *id);
        return call.reply.ok(found ? menu_ops::describe(*found) : Json(nullptr));
    }
    if (command == "popup") {
        if (!holds_items(*node)) return call.reply.err("menu: only a menu or a submenu can pop up");
        return popup(node, call);
    }

    using menu_ops::Property;
    const std::optional<Property> property =
        command == "text" || command == "set_text"            ? std::optional(Property::Text)
        : command == "is_enabled" || command == "set_enabled" ? std::optional(Property::Enabled)
        : command == "set_accelerator"                        ? std::optional(Property::Accelerator)
        : command == "is_checked" || command == "set_checked" ? std::optional(Property::Checked)
                                                              : std::nullopt;
    if (property)
        if (auto refused = menu_ops::lacks(node->kind, *property)) return call.reply.err(*refused);
    if (command == "text") return call.reply.ok(node->text);
    if (command == "set_text") {
        auto text = facility_args::text(call, "text");
        if (!text) return call.reply.err(text.error());
        node->text = *text;
        return call.reply.ok(nullptr);
    }
    if (command == "is_enabled") return call.reply.ok(node->enabled);
    if (command == "set_enabled") {
        auto enabled = facility_args::flag(call, "enabled");
        if (!enabled) return call.reply.err(enabled.error());
        node->enabled = *enabled;
        return call.reply.ok(nullptr);
    }
    if (command == "set_accelerator") {
        const Json* given = args::lookup(call, "accelerator");
        if (!given || !(given->is_null() || given->is_string()))
            return call.reply.err(facility_args::unusable(call, "accelerator"));
        if (given->is_null()) {
            node->accelerator.clear();
            return call.reply.ok(nullptr);
        }
        auto valid = menu_ops::parse_accelerator(given->get<std::string>());
        if (!valid) return call.reply.err(valid.error());
        node->accelerator = given->get<std::string>();
        return call.reply.ok(nullptr);
    }
    if (command == "is_checked" || command == "set_checked") {
        if (command == "is_checked") return call.reply.ok(node->checked);
        auto checked = facility_args::flag(call, "checked");
        if (!checked) return call.reply.err(checked.error());
        node->checked = *checked;
        return call.reply.ok(nullptr);
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
