// The signed-out-elsewhere watch of the main window.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "wsh/result.hpp"
#include "wsh/window.hpp"

namespace velmo {

// When the sign-out stamp has grown past the last one this process acted on: clear the
// web view's website data and send it to the start address. Answers whether to keep
// watching: false once the web view is gone (or the navigation could not be asked for).
bool check_signed_out_elsewhere(wsh::Window& main, const std::string& start);

// Pause of the watch thread between the end of one check and the start of the next.
inline constexpr std::chrono::nanoseconds kWatchInterval{1'500'000'000};

// The focus handler of the main window: a focus gain runs the check, any other event nothing.
void on_window_focus(wsh::Window& main, const std::string& start, const wsh::WindowEvent& event);

// Registers the focus check on the main window and starts the watch thread, which checks
// every 1.5 s until the main web view is gone. Fails only when the thread cannot start.
wsh::Result<void> start_signout_watch(const std::shared_ptr<wsh::Window>& main, const std::string& start);

}  // namespace velmo
