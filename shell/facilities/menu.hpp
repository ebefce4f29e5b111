#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accelerator.hpp"
#include "facility.hpp"
#include "resource_table.hpp"
#include "wsh/result.hpp"

namespace wsh::detail {
class AppImpl;
}

namespace wsh {

// One menu or menu entry as the page built it; a native menu is made from it at each popup.
// Menus form trees: an entry is in at most one menu, and the nesting is capped (kMaxDepth), so
// walking a tree (and tearing one down) never recurses deeper than that.
struct MenuNode : Resource {
    enum class Kind { Menu, Submenu, Item, Check, Separator };

    MenuNode() = default;
    MenuNode(const MenuNode&) = delete;
    MenuNode& operator=(const MenuNode&) = delete;
    ~MenuNode() override;

    Kind kind = Kind::Item;
    std::uint32_t rid = 0;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;                       // as the page gave it
    std::vector<std::shared_ptr<MenuNode>> items;  // Menu and Submenu only
    MenuNode* parent = nullptr;                    // the menu that holds it; that one outlives it there
    // How many entries the page that made it has alive; counts this one until it is gone.
    std::shared_ptr<std::atomic<std::size_t>> tally;
};

namespace menu_ops {

// Levels of menus one inside the other: a menu and up to 31 submenus below each other.
inline constexpr std::size_t kMaxDepth = 32;
// Entries one page may have alive, closed ones that are still items of a menu included.
inline constexpr std::size_t kMaxNodes = 10000;
// Bytes of each text an entry keeps (its id, text and accelerator): with kMaxNodes they bound
// what a page's menus hold.
inline constexpr std::size_t kMaxText = 1024;
// Popup positions beyond this (logical pixels, either way) are taken as this.
inline constexpr double kMaxPopupOffset = 100000;

std::optional<MenuNode::Kind> kind_of(std::string_view name);
std::string_view kind_name(MenuNode::Kind kind);
bool holds_items(const MenuNode& node);
// What an entry may carry beside its kind and id.
enum class Property { Text, Enabled, Accelerator, Checked };
// The answer that refuses `property` on an entry of `kind`, whether given to `new` or to a
// setter; nullopt when the kind has it.
std::optional<std::string> lacks(MenuNode::Kind kind, Property property);
// Puts `items` into `menu` at `position` (clamped to the end); refused for a target that holds
// no items, a top-level menu as an item, an item that would contain its own menu, an item that is
// in a menu already (or given twice), and nesting deeper than kMaxDepth.
Result<void> insert(MenuNode& menu, std::vector<std::shared_ptr<MenuNode>> items, std::size_t position);
// Takes the item at `position` out of `menu` and answers it (null past the end).
std::shared_ptr<MenuNode> remove_at(MenuNode& menu, std::size_t position);
// The first entry with `id` anywhere below `menu`.
std::shared_ptr<MenuNode> find(const MenuNode& menu, std::string_view id);
// The page's description of one entry (keys in alphabetical order).
Json describe(const MenuNode& node);
// The `at` of a popup as whole logical pixels, clamped to kMaxPopupOffset; null when it is not
// an object with numbers `x` and `y`.
std::optional<std::pair<int, int>> popup_point(const Json& at);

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
    void create(Invoke& call);

    detail::AppImpl& app_;
    std::shared_ptr<ResourceTable> resources_;
    std::map<std::string, std::shared_ptr<std::atomic<std::size_t>>, std::less<>> tallies_;  // by page
};

}  // namespace wsh
