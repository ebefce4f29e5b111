#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "facility.hpp"

namespace wsh {

// The desktop's light or dark preference.
namespace theme_ops {

// The portal's "color-scheme" value: 1 prefers dark, 2 prefers light, anything else says nothing.
std::optional<std::string> from_color_scheme(std::uint32_t value);
// What GTK draws: the GTK_THEME variable when it is set ("Name" or "Name:variant"; dark when it
// ends in "-dark" or ":dark"), else its settings: the dark preference, or a theme name ending in
// "-dark".
std::string from_gtk(const char* gtk_theme_variable, bool prefer_dark, std::string_view theme_name);
// The same, read from this process's GTK settings and environment.
std::string from_desktop_settings();
// Asks the desktop portal on `bus` (not starting it), with a short time-out. `done` runs once,
// from the calling thread's main context, with the answer or nothing.
void ask_portal(GDBusConnection* bus, std::function<void(std::optional<std::string>)> done);

}  // namespace theme_ops

class WindowFacility final : public Facility {
public:
    std::string_view name() const override { return "window"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
