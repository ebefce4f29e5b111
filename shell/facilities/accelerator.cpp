/*
 * Turns accelerator text such as "Ctrl+Shift+S" into GTK's notation, a key value and a modifier
 * mask. The text is split at '+'; the last part is the key and the parts before it must be
 * modifiers. The key is tried first as a single character, then as a key name, and a part that
 * cannot be resolved makes the whole text an error.
 */
#include "accelerator.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace wsh::menu_ops {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string lower_case(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Key names as pages write them (any case), in GDK's spelling.
guint named_key(std::string_view name) {
    // Looked up with the lowered name, so a new entry needs a lower-case left side; the right side
    // must match GDK's spelling exactly.
    static const std::map<std::string_view, std::string_view> names{
        {"enter", "Return"},
        {"return", "Return"},
        {"space", "space"},
        {"tab", "Tab"},
        {"esc", "Escape"},
        {"escape", "Escape"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"ins", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"page_up", "Page_Up"},
        {"pgup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"page_down", "Page_Down"},
        {"pgdn", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"arrowup", "Up"},
        {"arrowdown", "Down"},
        {"arrowleft", "Left"},
        {"arrowright", "Right"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"printscreen", "Print"},
        {"print", "Print"},
        {"pause", "Pause"},
        {"menu", "Menu"},
        {"capslock", "Caps_Lock"},
        {"numlock", "Num_Lock"},
        {"scrolllock", "Scroll_Lock"},
    };
    const std::string lower = lower_case(name);
    if (auto it = names.find(lower); it != names.end())
        return gdk_keyval_from_name(std::string(it->second).c_str());
    // F1 to F24.
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' && lower[1] != '0' &&
        std::all_of(lower.begin() + 1, lower.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        // At most two digits get here, so stoi cannot overflow. "F5" gives 5 and so GDK_KEY_F1 +
        // 4; "F25" is refused here and does not reach the GDK lookup below.
        const int number = std::stoi(lower.substr(1));
        if (number <= 24) return GDK_KEY_F1 + static_cast<guint>(number - 1);
        return GDK_KEY_VoidSymbol;
    }
    // Any other key as GDK spells it ("KP_Add", "XF86AudioPlay"); a NUL would cut the name short.
    if (name.find('\0') != std::string_view::npos) return GDK_KEY_VoidSymbol;
    // Uses the name as written, not the lowered copy, because GDK's key names are case-sensitive.
    // An unknown name comes back as GDK_KEY_VoidSymbol.
    return gdk_keyval_from_name(std::string(name).c_str());
}

// One character stands for the key that types it; a letter for its key whatever its case.
guint character_key(std::string_view text) {
    // Validation must come first: the GLib calls below expect valid UTF-8.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return GDK_KEY_VoidSymbol;
    if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) != 1) return GDK_KEY_VoidSymbol;
    const gunichar c = g_utf8_get_char(text.data());
    if (g_unichar_iscntrl(c)) return GDK_KEY_VoidSymbol;
    // Both "S" and "s" give the key value of s; Shift counts only when it is written as a
    // modifier.
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view accelerator) {
    const auto bad = [&] { return fail("menu: invalid accelerator " + std::string(accelerator)); };
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is <= so that a trailing '+' still yields an empty last part: "Ctrl+" splits into
    // "Ctrl" and "", which is refused below.
    while (start <= accelerator.size()) {
        auto plus = accelerator.find('+', start);
        if (plus == std::string_view::npos) plus = accelerator.size();
        std::string part(accelerator.substr(start, plus - start));
        // "Ctrl++" names the plus key itself.
        if (part.empty() && plus + 1 == accelerator.size()) {
            // In "Ctrl++" the second '+' is at index 5 of 6, so the empty part before it becomes
            // "+", and moving plus to the end stops the loop.
            part = "+";
            plus = accelerator.size();
        }
        parts.push_back(part);
        start = plus + 1;
    }
    if (parts.empty() || parts.back().empty()) return bad();
    Accelerator out;
    guint mods = 0;
    // Stops before the last part, the key. Repeated modifiers merge in the mask, while an empty
    // part, as in "Ctrl++S", matches no name and is refused.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower_case(parts[i]);
        if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol")
            mods |= GDK_CONTROL_MASK;
        else if (m == "shift")
            mods |= GDK_SHIFT_MASK;
        else if (m == "alt" || m == "option")
            mods |= GDK_MOD1_MASK;
        else if (m == "super" || m == "meta" || m == "cmd" || m == "command")
            mods |= GDK_SUPER_MASK;
        else
            return bad();
    }
    const std::string& key = parts.back();
    // Characters go first because named_key would keep the capital of "S" as a different key
    // value.
    guint keyval = character_key(key);
    if (keyval == GDK_KEY_VoidSymbol) keyval = named_key(key);
    // GDK has a name for VoidSymbol too, so without this test an unknown key would pass as a valid
    // one.
    const gchar* name = keyval == GDK_KEY_VoidSymbol || keyval == 0 ? nullptr : gdk_keyval_name(keyval);
    if (!name) return bad();
    // In GTK's order, as its own notation writes them.
    if (mods & GDK_CONTROL_MASK) out.gtk += "<Control>";
    // The order typed does not matter: "Shift+Ctrl+S" becomes "<Control><Shift>s".
    if (mods & GDK_SHIFT_MASK) out.gtk += "<Shift>";
    if (mods & GDK_MOD1_MASK) out.gtk += "<Alt>";
    if (mods & GDK_SUPER_MASK) out.gtk += "<Super>";
    out.gtk += name;
    out.key = keyval;
    out.mods = mods;
    return out;
}

}  // namespace wsh::menu_ops
