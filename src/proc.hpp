// Child processes started by commands: argv run directly (never a shell), looked up on PATH.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace velmo::proc {

enum class Streams { Inherit, QuietOutput };

// Starts `argv` and waits for it; the exit status, or -1 when it ended by a signal.
wsh::Result<int> run_and_wait(const std::vector<std::string>& argv, Streams streams);
// Starts `argv` without waiting; a detached waiter reaps it so no zombie stays.
wsh::Result<void> start_unwaited(const std::vector<std::string>& argv, Streams streams);

// Variables set for one child over the shell's own environment: name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

enum class ErrorOutput { Keep, Discard };

struct Captured {
    int status = -1;  // exit status, or -1 when it ended by a signal
    std::string out;
    std::string err;  // empty when discarded
};

// Starts `argv` with standard input on the null device and standard output and error on pipes,
// reads both pipes to their end together (so neither can fill up and stall the child), then
// waits for it. Failures carry the system's error text.
wsh::Result<Captured> run_captured(const std::vector<std::string>& argv, const Environment& extra = {},
                                   ErrorOutput err = ErrorOutput::Keep);

}  // namespace velmo::proc
