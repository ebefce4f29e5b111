// Page commands that manage windows: the calling window, second windows, new processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wsh/app.hpp"
#include "wsh/result.hpp"
#include "wsh/window.hpp"

namespace velmo {

wsh::Result<wsh::Json> velmo_window_ctl(wsh::Window& window, const std::string& op,
                                        std::optional<double> width, std::optional<double> height);
wsh::Result<wsh::Json> velmo_open_window(wsh::App& app, const std::string& url, std::optional<double> width,
                                         std::optional<double> height,
                                         const std::optional<std::string>& label,
                                         const std::optional<std::string>& title);
wsh::Result<wsh::Json> velmo_open_app_window(const std::string& url);

// A size in logical pixels: `value` or the default, raised to the minimum, then lowered to the maximum.
double clamp_size(std::optional<double> value, double fallback, double minimum, double maximum);
// The size that "size" gives the calling window.
wsh::Size resize_size(std::optional<double> width, std::optional<double> height);
// The inner size of a new second window.
wsh::Size second_window_size(std::optional<double> width, std::optional<double> height);
// A second window's label: ASCII letters, digits, '_' and '-', at most 48, else "velmo-game".
std::string clean_label(const std::optional<std::string>& label);

}  // namespace velmo
