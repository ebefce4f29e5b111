/*
 * Signs the device out under one lock: the stored record supplies the token for the platform call,
 * then the vault item is deleted and the stamp written.
 */
#include "shared-signin/src/forget.hpp"

#include "shared-signin/src/shared_dir.hpp"

namespace velmo::signin {

SharedSigninContext SharedSigninContext::make() {
    return make(shared_dir());
}

SharedSigninContext SharedSigninContext::make(std::filesystem::path dir) {
    return SharedSigninContext{vault_ids(), std::move(dir), kLockWait, signin_http_client()};
}

ForgetOutcome forget_everywhere(SharedSigninContext& context) {
    auto lock = DeviceLock::acquire(context.dir, context.lock_wait);
    if (!lock) return ForgetOutcome::busy();

    // An error ends the operation, while an empty result only means there is no token to send: the
    // delete still runs.
    auto loaded = load_record(context.ids);
    if (!loaded) return ForgetOutcome::no_vault();  // the lock's destructor releases it
    const bool had_record = loaded->has_value();
    // The platform's answer does not matter: the sign-out goes on regardless.
    if (had_record) logout_everywhere(context.client, (*loaded)->refresh_token());

    if (!vault_delete(context.ids)) return ForgetOutcome::no_vault();
    // Reached only after a successful delete, so a failed one leaves the stamp as it was.
    write_signed_out_at(context.dir);
    lock->release();
    return ForgetOutcome::done(had_record);
}

}  // namespace velmo::signin
