// Reading the facilities' arguments: the layer's lookup and number rules (shell/args.hpp) with
// the facilities' failure texts, which name the call's full command ("plugin:F|c"). A key that is
// not there answers the missing-key text; one that is there with a value the command cannot take
// answers "command CMD has an invalid value for key KEY".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "wsh/args.hpp"
#include "wsh/invoke.hpp"

namespace wsh::facility_args {

inline std::string invalid(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " has an invalid value for key " + std::string(key);
}

// Why `key` could not be read: it is absent, or there with a value the command cannot take.
inline std::string unusable(const Invoke& call, std::string_view key) {
    return args::lookup(call, key) ? invalid(call.command, key) : args::missing(call.command, key);
}

// Values as the facilities take them; nullopt when the value is not of the kind.
inline std::optional<std::string> as_text(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

inline std::optional<bool> as_flag(const Json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

inline std::optional<double> as_number(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// A whole number from 0 up (counts, positions).
inline std::optional<std::size_t> as_count(const Json& v) {
    auto n = args::whole(v);
    if (!n || *n < 0) return std::nullopt;
    return static_cast<std::size_t>(*n);
}

// A listener id: a whole number from 1 up.
inline std::optional<std::uint64_t> as_id(const Json& v) {
    auto n = args::whole(v);
    if (!n || *n < 1) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

// A resource id: a whole number from 1 up that fits 32 bits.
inline std::optional<std::uint32_t> as_rid(const Json& v) {
    auto n = args::whole(v);
    if (!n || *n < 1 || *n > 0xffffffffLL) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

template <class Convert>
using Read = typename std::invoke_result_t<Convert, const Json&>::value_type;

// A key the command needs, taken by `convert`.
template <class Convert>
Result<Read<Convert>> required(const Invoke& call, std::string_view key, Convert convert) {
    const Json* found = args::lookup(call, key);
    if (!found) return fail(args::missing(call.command, key));
    auto value = convert(*found);
    if (!value) return fail(invalid(call.command, key));
    return std::move(*value);
}

// A key the command can do without: absent or null is "not given"; any other value must convert.
template <class Convert>
Result<std::optional<Read<Convert>>> optional(const Invoke& call, std::string_view key, Convert convert) {
    const Json* found = args::lookup(call, key);
    if (!found || found->is_null()) return std::optional<Read<Convert>>{};
    auto value = convert(*found);
    if (!value) return fail(invalid(call.command, key));
    return std::optional<Read<Convert>>(std::move(*value));
}

inline Result<std::string> text(const Invoke& call, std::string_view key) {
    return required(call, key, as_text);
}
inline Result<std::optional<std::string>> opt_text(const Invoke& call, std::string_view key) {
    return optional(call, key, as_text);
}
inline Result<bool> flag(const Invoke& call, std::string_view key) {
    return required(call, key, as_flag);
}
inline Result<std::optional<bool>> opt_flag(const Invoke& call, std::string_view key) {
    return optional(call, key, as_flag);
}
inline Result<double> number(const Invoke& call, std::string_view key) {
    return required(call, key, as_number);
}
inline Result<std::int64_t> integer(const Invoke& call, std::string_view key) {
    return required(call, key, args::whole);
}
inline Result<std::size_t> count(const Invoke& call, std::string_view key) {
    return required(call, key, as_count);
}
inline Result<std::uint64_t> id(const Invoke& call, std::string_view key) {
    return required(call, key, as_id);
}
inline Result<std::uint32_t> rid(const Invoke& call, std::string_view key = "rid") {
    return required(call, key, as_rid);
}

}  // namespace wsh::facility_args
