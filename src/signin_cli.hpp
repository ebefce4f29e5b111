// The headless command-line sign-in modes; each prints one line and ends the process (0, or 2
// after a failed sign-out). Neither reads VELMO_SHARED_SIGNIN.
#pragma once

namespace velmo {

[[noreturn]] void run_signin_state_mode();
[[noreturn]] void run_signout_mode();

}  // namespace velmo
