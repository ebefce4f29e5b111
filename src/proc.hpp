// Child processes started by commands: argv run directly (never a shell), looked up on PATH.
#pragma once

#include <string>
#include <vector>

#include "shell/result.hpp"

namespace velmo::proc {

enum class Streams { Inherit, QuietOutput };

// Starts `argv` and waits for it; the exit status, or -1 when it ended by a signal.
wsh::Result<int> run_and_wait(const std::vector<std::string>& argv, Streams streams);
// Starts `argv` without waiting; a detached waiter reaps it so no zombie stays.
wsh::Result<void> start_unwaited(const std::vector<std::string>& argv, Streams streams);

}  // namespace velmo::proc
