// Sign-out everywhere, and the context every sign-in operation is given.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "shared-signin/src/net.hpp"
#include "shared-signin/src/vault.hpp"

namespace velmo::signin {

inline constexpr std::chrono::milliseconds kLockWait{3000};

// Built afresh for one operation and owned by it; the client is never shared.
struct SharedSigninContext {
    VaultIds ids;
    std::filesystem::path dir;
    std::chrono::milliseconds lock_wait = kLockWait;
    HttpClient client;

    // Directory from shared_dir().
    static SharedSigninContext make();
    static SharedSigninContext make(std::filesystem::path dir);
};

struct ForgetOutcome {
    enum class Kind { Done, Busy, Refused, NoVault, Message };
    Kind kind = Kind::Done;
    bool had_record = false;  // Done: a valid record existed
    std::string message;      // Message: shown as given

    static ForgetOutcome done(bool had_record) { return {Kind::Done, had_record, {}}; }
    static ForgetOutcome busy() { return {Kind::Busy, false, {}}; }
    static ForgetOutcome no_vault() { return {Kind::NoVault, false, {}}; }
};

// Under the device lock: load the record, log out everywhere with its refresh
// token, delete the item (also one that is not a valid record), then write a
// new sign-out stamp. Produces Done, Busy or NoVault.
ForgetOutcome forget_everywhere(SharedSigninContext& context);

}  // namespace velmo::signin
