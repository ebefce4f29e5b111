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
// GTK's own settings: the dark preference, or a theme whose name ends in "-dark" / ":dark".
std::string from_gtk(bool prefer_dark, std::string_view theme_name);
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
