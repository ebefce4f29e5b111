// Start-up: the command-line modes, the start address and the display name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/result.hpp"

namespace velmo {

enum class SigninMode { None, State, Signout };

// Scans every element, the program name included; the state query wins over sign-out.
SigninMode scan_options(const std::vector<std::string>& args);

// The first argument when it is an https address on the platform host, as typed; else the panel address.
std::string choose_start_address(const std::vector<std::string>& args);

// Reads an environment variable: absent when unset or not valid UTF-8.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> read_env(std::string_view name);

// "دفتر ساعت" for a Persian locale or language list, "Hour Ledger" otherwise.
std::string display_name(const EnvReader& env = read_env);

// Sets `name` to "1" for the whole process.
wsh::Result<void> set_env_flag(const char* name);

bool is_valid_utf8(std::string_view text);

// What the setup hook is handed: the window title and the start address.
struct SetupContext {
    std::string title;
    std::string start;
};

// The program's entry point; never returns.
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace velmo
