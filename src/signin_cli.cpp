#include "src/signin_cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared-signin/src/forget.hpp"
#include "shared-signin/src/record.hpp"
#include "src/signin_common.hpp"

namespace velmo {

namespace {

[[noreturn]] void finish(std::FILE* stream, const std::string& line, int code) {
    std::fputs(line.c_str(), stream);
    std::fflush(stream);
    std::exit(code);
}

}  // namespace

void run_signin_state_mode() {
    const auto context = signin::SharedSigninContext::make();
    const auto loaded = signin::load_record(context.ids);
    const bool signed_in = loaded && loaded->has_value();
    finish(stdout, signed_in ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n", 0);
}

void run_signout_mode() {
    signin::ForgetOutcome outcome;
    {
        auto context = signin::SharedSigninContext::make();
        outcome = signin::forget_everywhere(context);
    }
    if (auto failed = failure_text(outcome))
        finish(stderr, "shared sign-in: sign-out failed (" + *failed + ")\n", 2);
    finish(stdout,
           std::string("shared sign-in: signed out (") +
               (outcome.had_record ? "record removed" : "no record") + ")\n",
           0);
}

}  // namespace velmo
