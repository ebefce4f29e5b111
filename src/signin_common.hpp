// What the shell's sign-in areas share: the on/off switch, the failure texts and the log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared-signin/src/forget.hpp"
#include "shared-signin/src/net.hpp"

namespace velmo {

// VELMO_SHARED_SIGNIN, read afresh on every call: off only when its value, trimmed of
// Unicode white space, is exactly "0". Unset or not UTF-8 counts as on.
bool shared_signin_enabled();
// The same rule for a given value (nullopt: unset).
bool shared_signin_enabled_for(std::optional<std::string_view> value);

// The failure of a sign-in operation, as the page and the log see it.
struct SigninFailure {
    enum class Kind { Busy, Refused, NoVault, Code };
    Kind kind = Kind::Code;
    std::string code;  // Code: "bad-token", "bad-ticket", "unavailable" or "bad-reply"

    static SigninFailure busy() { return {Kind::Busy, {}}; }
    static SigninFailure refused() { return {Kind::Refused, {}}; }
    static SigninFailure no_vault() { return {Kind::NoVault, {}}; }
    static SigninFailure with_code(std::string code) { return {Kind::Code, std::move(code)}; }

    std::string text() const;
};

SigninFailure failure_of(signin::NetErrorKind kind);
// The text of a failed sign-out; nullopt for Done.
std::optional<std::string> failure_text(const signin::ForgetOutcome& outcome);

// "[velmo-signin] " + message + newline on standard error, in one write so that lines of
// different threads never mix. Messages are fixed texts and codes only: never a token, a
// ticket, a user id or another component's error text.
void signin_log(std::string_view message);

}  // namespace velmo
