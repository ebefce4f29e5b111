// Menu accelerators as pages write them, in GTK's terms.
#pragma once

#include <string>
#include <string_view>

#include "wsh/result.hpp"

namespace wsh::menu_ops {

// A key with its modifiers, as GTK shows it beside a menu entry.
struct Accelerator {
    unsigned key = 0;   // GDK key value
    unsigned mods = 0;  // GdkModifierType bits
    std::string gtk;    // GTK's notation, "<Control><Shift>s" ("U+263A" names a key GDK has no name for)
};
// "Ctrl+Shift+S" style: modifiers (Ctrl, Control, CmdOrCtrl, CommandOrControl, Shift, Alt, Option,
// Super, Meta, Cmd, Command, in any case), then one key: a character or a key name.
Result<Accelerator> parse_accelerator(std::string_view accelerator);

}  // namespace wsh::menu_ops
