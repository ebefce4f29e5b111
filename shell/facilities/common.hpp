// Small helpers the facilities share for reading their arguments.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.hpp"

namespace wsh::facility_args {

inline const Json* value(const Invoke& call, std::string_view key) {
    const Json* args = call.args.json();
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
}

// The string under `key`, when the arguments are an object holding one there.
inline std::optional<std::string> text(const Invoke& call, std::string_view key) {
    const Json* found = value(call, key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

inline std::optional<bool> flag(const Invoke& call, std::string_view key) {
    const Json* found = value(call, key);
    if (!found || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// A whole number: JSON integers, and fractions without a fractional part (as scripts send them).
inline std::optional<std::int64_t> whole(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

inline std::optional<std::int64_t> integer(const Invoke& call, std::string_view key) {
    const Json* found = value(call, key);
    return found ? whole(*found) : std::nullopt;
}

// A whole number from 0 up (counts, positions).
inline std::optional<std::size_t> count(const Invoke& call, std::string_view key) {
    auto n = integer(call, key);
    if (!n || *n < 0) return std::nullopt;
    return static_cast<std::size_t>(*n);
}

inline std::optional<double> number(const Invoke& call, std::string_view key) {
    const Json* found = value(call, key);
    if (!found || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// A resource id: a whole number from 1 up.
inline std::optional<std::uint32_t> rid(const Json& v) {
    auto n = whole(v);
    if (!n || *n < 1 || *n > 0xffffffffLL) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

inline std::optional<std::uint32_t> rid(const Invoke& call, std::string_view key = "rid") {
    const Json* found = value(call, key);
    return found ? rid(*found) : std::nullopt;
}

inline std::string missing(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

inline std::string invalid(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " has an invalid value for key " + std::string(key);
}

// Why `key` could not be read: it is absent, or there with a value the command cannot take.
inline std::string unusable(const Invoke& call, std::string_view command, std::string_view key) {
    return value(call, key) ? invalid(command, key) : missing(command, key);
}

// An optional key: absent or null is "not given"; any other value must be of the kind.
inline bool given(const Invoke& call, std::string_view key) {
    const Json* found = value(call, key);
    return found && !found->is_null();
}

}  // namespace wsh::facility_args
