#include "menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common.hpp"
#include "detail/app_impl.hpp"
#include "posted.hpp"
#include "wsh/app.hpp"
#include "wsh/signals.hpp"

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
    connect_owned(item, "activate", G_CALLBACK(picked),
                  std::make_unique<PickLink>(PickLink{&app, label, node}), G_CONNECT_AFTER);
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

// The refusal of an entry's `what` (id, text, accelerator) that is longer than the cap.
std::optional<std::string> too_long(std::string_view what, std::string_view text) {
    if (text.size() <= menu_ops::kMaxText) return std::nullopt;
    return "menu: an entry's " + std::string(what) + " may have at most " +
           std::to_string(menu_ops::kMaxText) + " bytes";
}

// Item resource ids: one number or a list of them.
Result<std::vector<std::shared_ptr<MenuNode>>> items_of(const Invoke& call, ResourceTable& resources,
                                                        const std::string& owner) {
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
        auto item = resources.get<MenuNode>(owner, *id);
        if (!item) return fail("menu: no such item");
        out.push_back(std::move(item));
    }
    return out;
}

// A call on an existing menu or entry, the one its `rid` names.
struct EntryCall {
    Invoke& call;
    const std::string& owner;
    ResourceTable& resources;
    detail::AppImpl& app;
    std::shared_ptr<MenuNode> node;
};

// Puts the call's items into the entry at `position`, or where the call's "position" says.
void put(const EntryCall& e, std::optional<std::size_t> position) {
    auto items = items_of(e.call, e.resources, e.owner);
    if (!items) return e.call.reply.err(items.error());
    if (!position) {
        auto at = facility_args::count(e.call, "position");
        if (!at) return e.call.reply.err(at.error());
        position = *at;
    }
    auto put = menu_ops::insert(*e.node, std::move(*items), *position);
    put ? e.call.reply.ok(nullptr) : e.call.reply.err(put.error());
}

void remove_item(const EntryCall& e) {
    auto item_id = facility_args::rid(e.call, "item");
    if (!item_id) return e.call.reply.err(item_id.error());
    auto item = e.resources.get<MenuNode>(e.owner, *item_id);
    auto& items = e.node->items;
    auto it = item ? std::find(items.begin(), items.end(), item) : items.end();
    if (it == items.end()) return e.call.reply.err("menu: the item is not in this menu");
    menu_ops::remove_at(*e.node, static_cast<std::size_t>(it - items.begin()));
    e.call.reply.ok(nullptr);
}

void remove_position(const EntryCall& e) {
    auto at = facility_args::count(e.call, "position");
    if (!at) return e.call.reply.err(at.error());
    auto removed = menu_ops::remove_at(*e.node, *at);
    e.call.reply.ok(removed ? Json(removed->rid) : Json(nullptr));
}

void items(const EntryCall& e) {
    if (!holds_items(*e.node)) return e.call.reply.err("menu: only a menu or a submenu holds items");
    Json all = Json::array();
    for (const auto& item : e.node->items) all.push_back(menu_ops::describe(*item));
    e.call.reply.ok(all);
}

void get(const EntryCall& e) {
    auto id = facility_args::text(e.call, "id");
    if (!id) return e.call.reply.err(id.error());
    auto found = menu_ops::find(*e.node, *id);
    e.call.reply.ok(found ? menu_ops::describe(*found) : Json(nullptr));
}

void popup(const EntryCall& e) {
    if (!holds_items(*e.node)) return e.call.reply.err("menu: only a menu or a submenu can pop up");
    auto read_at = facility_args::optional(e.call, "at", menu_ops::popup_point);
    if (!read_at) return e.call.reply.err(read_at.error());
    const std::optional<std::pair<int, int>> at = *read_at;
    Reply reply = e.call.reply;
    detail::AppImpl* app = &e.app;
    const std::string label = e.call.window->label();
    auto posted = e.call.window->with_window([reply, menu = e.node, app, label, at](GtkWindow* window) {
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
    answer_if_gone(reply, posted, "menu: the window is gone");
}

void set_text(const EntryCall& e) {
    auto text = facility_args::text(e.call, "text");
    if (!text) return e.call.reply.err(text.error());
    if (auto refused = too_long("text", *text)) return e.call.reply.err(*refused);
    e.node->text = *text;
    e.call.reply.ok(nullptr);
}

void set_flag(const EntryCall& e, std::string_view key, bool MenuNode::*field) {
    auto value = facility_args::flag(e.call, key);
    if (!value) return e.call.reply.err(value.error());
    (*e.node).*field = *value;
    e.call.reply.ok(nullptr);
}

void set_accelerator(const EntryCall& e) {
    const Json* given = args::lookup(e.call, "accelerator");
    if (!given || !(given->is_null() || given->is_string()))
        return e.call.reply.err(facility_args::unusable(e.call, "accelerator"));
    if (given->is_null()) {
        e.node->accelerator.clear();
        return e.call.reply.ok(nullptr);
    }
    const std::string& accelerator = given->get_ref<const std::string&>();
    if (auto refused = too_long("accelerator", accelerator)) return e.call.reply.err(*refused);
    auto valid = menu_ops::parse_accelerator(accelerator);
    if (!valid) return e.call.reply.err(valid.error());
    e.node->accelerator = accelerator;
    e.call.reply.ok(nullptr);
}

struct EntryCommand {
    std::optional<menu_ops::Property> needs;  // refused for kinds without it, before anything is read
    void (*run)(const EntryCall&);
};

// The commands on an existing menu or entry; each answers the call itself.
const std::map<std::string_view, EntryCommand>& entry_commands() {
    using menu_ops::Property;
    static const std::map<std::string_view, EntryCommand> table{
        {"append", {std::nullopt, [](const EntryCall& e) { put(e, e.node->items.size()); }}},
        {"get", {std::nullopt, get}},
        {"insert", {std::nullopt, [](const EntryCall& e) { put(e, std::nullopt); }}},
        {"is_checked", {Property::Checked, [](const EntryCall& e) { e.call.reply.ok(e.node->checked); }}},
        {"is_enabled", {Property::Enabled, [](const EntryCall& e) { e.call.reply.ok(e.node->enabled); }}},
        {"items", {std::nullopt, items}},
        {"popup", {std::nullopt, popup}},
        {"prepend", {std::nullopt, [](const EntryCall& e) { put(e, 0); }}},
        {"remove", {std::nullopt, remove_item}},
        {"remove_at", {std::nullopt, remove_position}},
        {"set_accelerator", {Property::Accelerator, set_accelerator}},
        {"set_checked",
         {Property::Checked, [](const EntryCall& e) { set_flag(e, "checked", &MenuNode::checked); }}},
        {"set_enabled",
         {Property::Enabled, [](const EntryCall& e) { set_flag(e, "enabled", &MenuNode::enabled); }}},
        {"set_text", {Property::Text, set_text}},
        {"text", {Property::Text, [](const EntryCall& e) { e.call.reply.ok(e.node->text); }}},
    };
    return table;
}

bool unsupported_command(std::string_view command) {
    return command == "create_default" || command == "set_as_app_menu" || command == "set_as_window_menu" ||
           command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp" ||
           command == "set_icon";
}

}  // namespace

void MenuFacility::create(Invoke& call) {
    const std::string& owner = call.window->label();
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
    std::optional<std::string> refused;
    if (*id) refused = too_long("id", **id);
    if (!refused && *text) refused = too_long("text", **text);
    if (!refused && *accelerator) refused = too_long("accelerator", **accelerator);
    if (refused) return call.reply.err(*refused);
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
        auto items = items_of(call, *resources_, owner);
        if (!items) return call.reply.err(items.error());
        auto put = menu_ops::insert(*node, std::move(*items), node->items.size());
        if (!put) return call.reply.err(put.error());
    }
    auto added = resources_->add(owner, node);
    if (!added) return call.reply.err(added.error());
    node->rid = *added;
    if (node->id.empty()) node->id = std::to_string(node->rid);
    call.reply.ok(Json{{"id", node->id}, {"rid", node->rid}});
}

void MenuFacility::handle(std::string_view command, Invoke& call) {
    if (unsupported_command(command)) return call.reply.err(unsupported(command));
    if (command == "new") return create(call);
    const std::string& owner = call.window->label();
    auto rid = facility_args::rid(call);
    if (!rid) return call.reply.err(rid.error());
    auto node = resources_->get<MenuNode>(owner, *rid);
    if (!node) return call.reply.err("menu: no menu or item with that resource id");
    auto found = entry_commands().find(command);
    if (found == entry_commands().end()) return call.reply.err(unknown_facility_command(name(), command));
    const EntryCommand& entry = found->second;
    if (entry.needs)
        if (auto refused = menu_ops::lacks(node->kind, *entry.needs)) return call.reply.err(*refused);
    entry.run(EntryCall{call, owner, *resources_, app_, std::move(node)});
}

}  // namespace wsh
