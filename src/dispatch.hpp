// The shell's handler for the commands that pages call by name.
#pragma once

#include "wsh/invoke.hpp"

namespace velmo {

// True when the name is one of the shell's commands: the call's reply then belongs to the command,
// which answers it once (before returning, or later from its task). False: nothing was answered.
bool dispatch_command(wsh::Invoke& call);

}  // namespace velmo
