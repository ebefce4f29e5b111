#include "src/startup_signin.hpp"

#include <tl/expected.hpp>

#include "shared-signin/src/forget.hpp"
#include "shared-signin/src/net.hpp"
#include "shared-signin/src/record.hpp"
#include "shared-signin/src/shared_dir.hpp"
#include "shared-signin/src/vault.hpp"
#include "src/signin_common.hpp"

namespace velmo {

namespace {

using signin::NetErrorKind;

// A refusal means the stored session is dead: the record goes, so no application tries it again.
StartOutcome net_outcome(signin::SharedSigninContext& context, NetErrorKind kind) {
    if (kind != NetErrorKind::Refused) return StartOutcome::Offline;
    (void)signin::vault_delete(context.ids);
    return StartOutcome::Refused;
}

// Under the lock: rotate the record, store it, mint a ticket; the hand-off address or why not.
tl::expected<std::string, StartOutcome> hand_off(signin::SharedSigninContext& context,
                                                 const std::string& start) {
    auto loaded = signin::load_record(context.ids);
    if (!loaded) return tl::unexpected(StartOutcome::NoVault);
    if (!loaded->has_value()) return tl::unexpected(StartOutcome::NoRecord);
    const signin::SharedRecord& old = **loaded;

    auto refreshed = signin::refresh_session(context.client, old.refresh_token());
    if (!refreshed) return tl::unexpected(net_outcome(context, refreshed.error()));
    auto rotated = signin::SharedRecord::create(old.user_id(), refreshed->refresh_token);
    if (!rotated) return tl::unexpected(StartOutcome::NoVault);
    if (!signin::vault_store(context.ids, rotated->to_json())) return tl::unexpected(StartOutcome::NoVault);

    auto ticket = signin::mint_ticket(context.client, refreshed->token);
    if (!ticket) return tl::unexpected(net_outcome(context, ticket.error()));
    return signin::handoff_url(*ticket, signin::safe_next_path(start));
}

}  // namespace

const char* start_outcome_code(StartOutcome outcome) {
    switch (outcome) {
        case StartOutcome::NoRecord:
            return "no-record";
        case StartOutcome::Refused:
            return "refused";
        case StartOutcome::Offline:
            return "offline";
        case StartOutcome::Busy:
            return "busy";
        case StartOutcome::NoVault:
            break;
    }
    return "no-vault";
}

std::string startup_signin(const std::string& start) {
    if (!shared_signin_enabled()) {
        signin_log("start: off");
        return start;
    }
    auto context = signin::SharedSigninContext::make();
    signin::LAST_SEEN_SIGNOUT.exchange(signin::read_signed_out_at(context.dir));

    tl::expected<std::string, StartOutcome> result = tl::unexpected(StartOutcome::Busy);
    if (auto lock = signin::DeviceLock::acquire(context.dir, context.lock_wait)) {
        result = hand_off(context, start);
        lock->release();
    }
    if (!result) {
        signin_log(std::string("start: own sign-in (") + start_outcome_code(result.error()) + ")");
        return start;
    }
    signin_log("start: shared session \u2192 ticket hand-off");
    return std::move(*result);
}

}  // namespace velmo
