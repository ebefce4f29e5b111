// Catalogue packages: the pending download of the catalogue slot installed, installed
// AppImages listed and started.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/downloads.hpp"
#include "wsh/result.hpp"

namespace velmo {

// The version in an AppImage's file name: the first run of digits and dots that starts with a
// digit and holds a dot, dots trimmed; empty without one.
std::string appimage_version(std::string_view key);
// The file name without its trailing ".AppImage" suffixes (case-sensitive).
std::string appimage_name(std::string_view key);

// On the blocking pool: takes the slot's download, sets it aside and installs it.
wsh::Result<wsh::Json> velmo_sorvan_install(SorvanSlot& slot, const std::optional<std::string>& kind);
// The install itself, given the checked download where it was set aside.
wsh::Result<wsh::Json> sorvan_install_worker(const OpenedDownload& download, std::string_view kind);

// On the blocking pool: the AppImages in ~/Applications.
wsh::Result<wsh::Json> velmo_sorvan_installed();
wsh::Json sorvan_list_installed();

wsh::Result<wsh::Json> velmo_sorvan_launch(std::string_view path);

}  // namespace velmo
