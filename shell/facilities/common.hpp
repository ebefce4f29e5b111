// Small helpers the facilities share for reading their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.hpp"

namespace wsh::facility_args {

// The string under `key`, when the arguments are an object holding one there.
inline std::optional<std::string> text(const Invoke& call, std::string_view key) {
    const Json* args = call.args.json();
    if (!args || !args->is_object()) return std::nullopt;
    auto it = args->find(key);
    if (it == args->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline const Json* value(const Invoke& call, std::string_view key) {
    const Json* args = call.args.json();
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
}

inline std::string missing(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace wsh::facility_args
