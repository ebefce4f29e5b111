// Control of the platform's remote-desktop engine and its user service. The commands belong to
// the remote-desktop panel's build: each takes the build's panel address and refuses unless it
// is that panel's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/result.hpp"

namespace velmo {

// Page commands (worker threads). Each runs its child process to its end before answering.
wsh::Result<wsh::Json> velmo_rd_info(std::string_view panel_address);
wsh::Result<wsh::Json> velmo_rd_start(std::string_view panel_address);
wsh::Result<wsh::Json> velmo_rd_new_password(std::string_view panel_address);
wsh::Result<wsh::Json> velmo_rd_set_password(std::string_view panel_address, const std::string& password);

// True when the panel address holds "/app/remote-desktop" (a text search; nothing is parsed).
bool is_remote_desktop_panel(std::string_view panel_address);

// Where the engine may be, in search order: an `engine` directory next to `program` (only when
// the program's path is known and has a parent), then the two system locations.
std::vector<std::filesystem::path> engine_candidates(const std::optional<std::filesystem::path>& program);
// The first candidate that is a regular file, symbolic links followed.
std::optional<std::filesystem::path> find_engine(const std::vector<std::filesystem::path>& candidates);
// The engine for the running program.
std::optional<std::filesystem::path> find_engine();

// Runs the engine once with one argument, `APPDIR` set to its directory and no input; its
// standard output decoded and trimmed (standard error and the exit status are not used).
wsh::Result<std::string> run_engine(const std::filesystem::path& engine, const std::string& argument);

// Bytes read as UTF-8 (ill-formed sequences become U+FFFD), Unicode white space trimmed from
// both ends.
std::string decoded_trimmed(std::string_view bytes);

// The info answer for the engine's `--velmo-info` output: the object on its first line that
// starts with "{" (or an empty one), `installed` true, `id` null unless `service` is true.
wsh::Json engine_info(std::string_view output);

// At least 8 characters, at most 128 bytes, no double quote, no apostrophe, no NUL.
bool password_acceptable(std::string_view password);

}  // namespace velmo
