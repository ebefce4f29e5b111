// Child processes started by commands: argv run directly (never a shell), looked up on PATH
// unless the options say otherwise. A child gets the standard streams and no other descriptor of
// the shell.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "wsh/result.hpp"

namespace velmo::proc {

enum class Streams { Inherit, QuietOutput };

struct Options {
    Streams streams = Streams::Inherit;
    // False: argv[0] is run as given, a name without "/" from the working directory.
    bool search_path = true;

    static Options with(Streams streams, bool search_path = true) {
        Options options;
        options.streams = streams;
        options.search_path = search_path;
        return options;
    }
};

// Starts `argv` and waits for it; the exit status, or -1 when it ended by a signal. A wait that
// fails (ECHILD when SIGCHLD is ignored) answers the system's text.
wsh::Result<int> run_and_wait(const std::vector<std::string>& argv, Streams streams);
// Starts `argv` without waiting; a detached waiter reaps it so no zombie stays.
wsh::Result<void> start_unwaited(const std::vector<std::string>& argv, Streams streams);

wsh::Result<int> run_and_wait(const std::vector<std::string>& argv, const Options& options);
wsh::Result<void> start_unwaited(const std::vector<std::string>& argv, const Options& options);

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
