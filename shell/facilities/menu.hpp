#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "facility.hpp"
#include "resource_table.hpp"
#include "shell/result.hpp"

namespace wsh::detail {
class AppImpl;
}

namespace wsh {

// One menu or menu entry as the page built it; a native menu is made from it at each popup.
struct MenuNode : Resource {
    enum class Kind { Menu, Submenu, Item, Check, Separator };
    Kind kind = Kind::Item;
    std::uint32_t rid = 0;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;                       // as the page gave it
    std::vector<std::shared_ptr<MenuNode>> items;  // Menu and Submenu only
};

namespace menu_ops {

std::optional<MenuNode::Kind> kind_of(std::string_view name);
std::string_view kind_name(MenuNode::Kind kind);
bool holds_items(const MenuNode& node);
// Puts `items` into `menu` at `position` (clamped to the end); refused for a target that holds
// no items, a top-level menu as an item, or an item that would contain its own menu.
Result<void> insert(MenuNode& menu, std::vector<std::shared_ptr<MenuNode>> items, std::size_t position);
// The first entry with `id` anywhere below `menu`.
std::shared_ptr<MenuNode> find(const MenuNode& menu, std::string_view id);
// The page's description of one entry (keys in alphabetical order).
Json describe(const MenuNode& node);
// "Ctrl+Shift+S" style (modifiers Ctrl, Control, CmdOrCtrl, CommandOrControl, Shift, Alt, Super,
// Meta, then one key) to GTK's own notation ("<Control><Shift>s").
Result<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace menu_ops

// The event a page gets when the user picks an entry of a popped-up menu.
inline constexpr std::string_view kMenuEvent = "shell://menu-event";

class MenuFacility final : public Facility {
public:
    MenuFacility(detail::AppImpl& app, std::shared_ptr<ResourceTable> resources)
        : app_(app), resources_(std::move(resources)) {}
    std::string_view name() const override { return "menu"; }
    void handle(std::string_view command, Invoke& call) override;

private:
    void popup(const std::shared_ptr<MenuNode>& menu, Invoke& call);

    detail::AppImpl& app_;
    std::shared_ptr<ResourceTable> resources_;
};

}  // namespace wsh
