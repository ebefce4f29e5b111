// Browser-compatible parsing and serialisation of absolute addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weburl {

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username, password;
    // Serialised host: lower-case ASCII domain, IPv4 dotted, IPv6 in brackets.
    // Absent for addresses with an opaque path such as "mailto:x".
    std::optional<std::string> host;
    // Absent when not given or equal to the scheme's default port.
    std::optional<std::uint16_t> port;
    std::string path;                     // serialised path
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'

    std::string serialize() const;
    std::string host_text() const;  // host or "" when absent
};

// Absolute addresses only (there is no base); nullopt when it does not parse.
std::optional<Url> parse(std::string_view text);

}  // namespace weburl
