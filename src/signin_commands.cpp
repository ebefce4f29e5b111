#include "src/signin_commands.hpp"

#include <exception>
#include <optional>

#include "shared-signin/src/forget.hpp"
#include "shared-signin/src/record.hpp"
#include "shared-signin/src/shared_dir.hpp"
#include "shared-signin/src/text.hpp"
#include "shared-signin/src/vault.hpp"
#include "src/gate.hpp"
#include "src/settings.hpp"
#include "weburl/url.hpp"

namespace velmo {

namespace {

namespace fs = std::filesystem;
using signin::SharedSigninContext;
using Outcome = tl::expected<void, SigninFailure>;

// Runs the sign-in work in the calling thread, which the dispatcher put on the blocking pool, so
// no worker waits on the lock or the network; nullopt when the work delivered no result.
template <class F>
auto run_worker(F work) -> std::optional<std::invoke_result_t<F>> {
    try {
        return work();
    } catch (...) {
        return std::nullopt;
    }
}

// Redeems the ticket and stores the record it gives; the caller holds the lock.
Outcome adopt(SharedSigninContext& context, std::string_view ticket) {
    auto session = signin::redeem_ticket(context.client, ticket);
    if (!session) return tl::unexpected(failure_of(session.error()));
    // The session's access token is not kept.
    auto record = signin::SharedRecord::create(session->user_id, session->refresh_token);
    if (!record) return tl::unexpected(SigninFailure::no_vault());
    if (!signin::vault_store(context.ids, record->to_json()))
        return tl::unexpected(SigninFailure::no_vault());
    return {};
}

// The frame of the mint and adopt workers: the emptiness test, the lock around `work`, and
// the log line once the lock has been given back and the context dropped.
template <class Work>
Outcome locked_record_work(const fs::path& dir, std::string_view value, const char* empty_code,
                           const char* operation, Work work) {
    Outcome outcome;
    {
        auto context = SharedSigninContext::make(dir);
        if (signin::trim_white_space(value).empty()) {
            outcome = tl::unexpected(SigninFailure::with_code(empty_code));
        } else if (auto lock = signin::DeviceLock::acquire(context.dir, context.lock_wait); !lock) {
            outcome = tl::unexpected(SigninFailure::busy());
        } else {
            outcome = work(context);
            lock->release();
        }
    }
    signin_log(std::string(operation) + (outcome ? "shared record written" : outcome.error().text()));
    return outcome;
}

wsh::Result<wsh::Json> run_record_worker(Outcome (*worker)(const fs::path&, std::string_view),
                                         const std::string& value) {
    const fs::path dir = signin::shared_dir();
    auto done = run_worker([worker, dir, value] { return worker(dir, value); });
    if (!done) return wsh::fail("worker");
    if (!*done) return wsh::fail(done->error().text());
    return wsh::Json(true);
}

}  // namespace

Outcome signin_mint_worker(const fs::path& dir, std::string_view access) {
    return locked_record_work(dir, access, "bad-token", "mint: ", [access](SharedSigninContext& context) {
        auto ticket = signin::mint_ticket(context.client, access);
        if (!ticket) return Outcome(tl::unexpected(failure_of(ticket.error())));
        return adopt(context, *ticket);
    });
}

Outcome signin_adopt_worker(const fs::path& dir, std::string_view ticket) {
    return locked_record_work(dir, ticket, "bad-ticket", "adopt: ", [ticket](SharedSigninContext& context) {
        return adopt(context, ticket);
    });
}

wsh::Result<bool> signin_forget_worker(const fs::path& dir) {
    signin::ForgetOutcome outcome;
    {
        auto context = SharedSigninContext::make(dir);
        outcome = signin::forget_everywhere(context);
    }
    if (auto failed = failure_text(outcome)) {
        signin_log("forget: " + *failed);
        return wsh::fail(*failed);
    }
    signin_log(outcome.had_record ? "forget: record removed" : "forget: no record");
    return outcome.had_record;
}

wsh::Result<bool> forget_shared_step() {
    if (!shared_signin_enabled()) return false;
    const fs::path dir = signin::shared_dir();
    auto done = run_worker([dir] { return signin_forget_worker(dir); });
    if (!done) return wsh::fail("worker");
    return *done;
}

wsh::Result<wsh::Json> velmo_signin_state(const CallPage& page) {
    if (!is_own_page(page)) return wsh::fail("no");
    bool signed_in = false;
    if (shared_signin_enabled()) {
        const auto context = SharedSigninContext::make();
        auto loaded = signin::load_record(context.ids);
        signed_in = loaded && loaded->has_value();
    }
    return wsh::Json{{"signed_in", signed_in}};
}

wsh::Result<wsh::Json> velmo_signin_mint(const CallPage& page, const std::string& access) {
    if (!is_own_page(page)) return wsh::fail("no");
    if (!shared_signin_enabled()) return wsh::Json(false);
    return run_record_worker(signin_mint_worker, access);
}

wsh::Result<wsh::Json> velmo_signin_share(const CallPage& page, const std::string& ticket) {
    if (!is_own_page(page)) return wsh::fail("no");
    if (!shared_signin_enabled()) return wsh::Json(false);
    return run_record_worker(signin_adopt_worker, ticket);
}

wsh::Result<wsh::Json> velmo_signin_forget() {
    auto step = forget_shared_step();
    if (!step) return wsh::fail(step.error());
    return wsh::Json(*step);
}

wsh::Result<wsh::Json> velmo_signin_forget_here(const CallPage& page) {
    if (!is_own_page(page)) return wsh::fail("no");
    auto step = forget_shared_step();
    if (!step) return wsh::fail(step.error());
    // This process made the sign-out: its own watch must not act on it again.
    signin::LAST_SEEN_SIGNOUT.exchange(signin::read_signed_out_at(signin::shared_dir()));
    signin_log("forget: this app clears its cookies now");
    (void)page.window.clear_website_data();
    if (const auto& panel = panel_url()) (void)page.window.navigate(panel->serialize());
    return wsh::Json(*step);
}

}  // namespace velmo
