// The self-update: the complete download of the update slot is started as an installer, and
// the application ends shortly after.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "src/downloads.hpp"
#include "wsh/app.hpp"

namespace velmo {

enum class InstallerKind { Windows, AppImage, Other };

// From the last component of the path, ASCII case ignored.
InstallerKind installer_kind(std::string_view file_name);

// What is started for a kind: the argument list after the program.
std::vector<std::string> installer_arguments(InstallerKind kind);

// Time between a started installer and the end of the application.
inline constexpr std::chrono::nanoseconds kUpdateExitDelay{900'000'000};

wsh::Result<wsh::Json> velmo_update_install(wsh::App& app, UpdateSlot& slot);

// How the exit thread waits out the delay; tests put a recorder here.
extern std::atomic<void (*)(std::chrono::nanoseconds)> update_exit_sleep;

// Sleeps, then ends the application with code 0; when the loop is already gone, ends the
// process itself.
void update_exit_thread(wsh::App* app);

}  // namespace velmo
