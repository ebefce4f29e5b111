#include "src/signin_common.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shared-signin/src/text.hpp"

namespace velmo {

bool shared_signin_enabled_for(std::optional<std::string_view> value) {
    if (!value || !signin::is_valid_utf8(*value)) return true;
    return signin::trim_white_space(*value) != "0";
}

bool shared_signin_enabled() {
    const char* value = std::getenv("VELMO_SHARED_SIGNIN");
    if (!value) return shared_signin_enabled_for(std::nullopt);
    return shared_signin_enabled_for(std::string_view(value));
}

std::string SigninFailure::text() const {
    switch (kind) {
        case Kind::Busy:
            return "busy";
        case Kind::Refused:
            return "refused";
        case Kind::NoVault:
            return "no-vault";
        case Kind::Code:
            break;
    }
    return code;
}

SigninFailure failure_of(signin::NetErrorKind kind) {
    switch (kind) {
        case signin::NetErrorKind::Refused:
            return SigninFailure::refused();
        case signin::NetErrorKind::Network:
            return SigninFailure::with_code("unavailable");
        case signin::NetErrorKind::BadReply:
            break;
    }
    return SigninFailure::with_code("bad-reply");
}

std::optional<std::string> failure_text(const signin::ForgetOutcome& outcome) {
    using Kind = signin::ForgetOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Done:
            return std::nullopt;
        case Kind::Busy:
            return SigninFailure::busy().text();
        case Kind::Refused:
            return SigninFailure::refused().text();
        case Kind::NoVault:
            return SigninFailure::no_vault().text();
        case Kind::Message:
            break;
    }
    return outcome.message;
}

void signin_log(std::string_view message) {
    std::string line = "[velmo-signin] ";
    line += message;
    line += '\n';
    // One write: a pipe or a file opened for appending takes it whole.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace velmo
