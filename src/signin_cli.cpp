#include "src/signin_cli.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmo {

// The shared sign-in is not wired in yet: both modes report the signed-out state.
void run_signin_state_mode() {
    std::fputs("shared sign-in: signed out\n", stdout);
    std::fflush(stdout);
    std::exit(0);
}

void run_signout_mode() {
    std::fputs("shared sign-in: signed out\n", stdout);
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace velmo
