/*
 * Turns one named argument of an IPC call into a typed value, or into an error text that names the
 * key and the command. The readers refuse a bytes payload, find the key through lookup, then check
 * and convert its JSON value; opt_f32 does so by way of opt_f64. For an absent key or a JSON null
 * the optional readers succeed with an empty optional, while text fails. No state is kept between
 * calls.
 */
#include "wsh/args.hpp"

#include <cmath>
#include <limits>

namespace wsh::args {

namespace {

std::string bytes_payload(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return text;
}

// Same wording as the JSON library's own conversion failures.
std::string type_mismatch(std::string_view expected, const Json& value) {
    std::string text = "[json.exception.type_error.302] type must be ";
    text.append(expected).append(", but is ").append(value.type_name());
    return text;
}

tl::unexpected<std::string> failed(const Invoke& call, std::string_view key, std::string_view cause) {
    // failure takes the key before the command; all three are string views, so a swap would still
    // compile.
    return fail(failure(key, call.command, cause));
}

Result<std::string> as_text(const Invoke& call, std::string_view key, const Json& value) {
    try {
        // get throws for anything but a string, null included; the catch turns that into an error
        // result.
        return value.get<std::string>();
    } catch (const Json::exception& e) {
        return failed(call, key, e.what());
    }
}

// Integers pass too and are widened: 3 reads as 3.0, and those beyond 2^53 may be rounded.
Result<double> as_number(const Invoke& call, std::string_view key, const Json& value) {
    // The library would turn a boolean into 0 or 1; only numbers count here.
    if (!value.is_number()) return failed(call, key, type_mismatch("number", value));
    return value.get<double>();
}

}  // namespace

// The result points into the call's own JSON and must not outlive it.
const Json* lookup(const Invoke& call, std::string_view key) {
    const Json* json = call.args.json();
    if (!json || !json->is_object()) return nullptr;
    auto it = json->find(key);
    return it == json->end() ? nullptr : &*it;
}

std::string missing(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text.append(command).append(" missing required key ").append(key);
    return text;
}

std::optional<std::int64_t> whole(const Json& v) {
    // Must come first: is_number_integer is also true for unsigned values, and reading one above
    // the int64 maximum as signed would wrap to a negative.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound lies just under 2^53, so the double is still exact and the cast stays in
        // range: 3.0 gives 3, while 3.5 and 9.0e15 give nothing.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::string failure(std::string_view key, std::string_view command, std::string_view cause) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(cause);
    return text;
}

Result<std::string> text(const Invoke& call, std::string_view key) {
    if (call.args.is_bytes()) return failed(call, key, bytes_payload(call.command, key));
    const Json* value = lookup(call, key);
    if (!value) return failed(call, key, missing(call.command, key));
    return as_text(call, key, *value);
}

Result<std::optional<std::string>> opt_text(const Invoke& call, std::string_view key) {
    if (call.args.is_bytes()) return failed(call, key, bytes_payload(call.command, key));
    const Json* value = lookup(call, key);
    if (!value || value->is_null()) return std::optional<std::string>{};
    auto read = as_text(call, key, *value);
    // as_text has already worded the error, so it is passed on unchanged.
    if (!read) return fail(read.error());
    return std::optional<std::string>(std::move(*read));
}

Result<std::optional<double>> opt_f64(const Invoke& call, std::string_view key) {
    if (call.args.is_bytes()) return failed(call, key, bytes_payload(call.command, key));
    const Json* value = lookup(call, key);
    if (!value || value->is_null()) return std::optional<double>{};
    auto read = as_number(call, key, *value);
    if (!read) return fail(read.error());
    return std::optional<double>(*read);
}

Result<std::optional<float>> opt_f32(const Invoke& call, std::string_view key) {
    auto wide = opt_f64(call, key);
    if (!wide) return fail(wide.error());
    if (!*wide) return std::optional<float>{};
    double v = **wide;
    // Out of range becomes infinity, as a plain narrowing would give on this hardware.
    constexpr double kMax = std::numeric_limits<float>::max();
    // Casting a double outside float's range is undefined in C++, so both tests must precede the
    // cast; 1e39 ends here.
    if (v > kMax) return std::optional<float>(std::numeric_limits<float>::infinity());
    if (v < -kMax) return std::optional<float>(-std::numeric_limits<float>::infinity());
    return std::optional<float>(static_cast<float>(v));
}

Result<std::optional<std::uint64_t>> opt_count(const Invoke& call, std::string_view key) {
    if (call.args.is_bytes()) return failed(call, key, bytes_payload(call.command, key));
    const Json* value = lookup(call, key);
    if (!value || value->is_null()) return std::optional<std::uint64_t>{};
    // The library converts negative and fractional numbers silently; a count takes neither.
    if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get<std::int64_t>()));
    // Floats are refused even when whole, unlike in whole(): 2.0 ends here, as does -1.
    return failed(call, key, type_mismatch("unsigned integer", *value));
}

}  // namespace wsh::args
