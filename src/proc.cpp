#include "src/proc.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace velmo::proc {
namespace {

// Owns the spawn attributes so every return path releases them.
class SpawnSetup {
public:
    explicit SpawnSetup(const Options& options) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
        // The caller may run on a thread that blocks signals; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (options.streams == Streams::QuietOutput) {
            posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
        }
        // A dup2 onto itself clears close-on-exec in the child only.
        if (options.keep_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions_, options.keep_fd, options.keep_fd);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

wsh::Result<pid_t> spawn(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return wsh::fail(std::strerror(EINVAL));
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    SpawnSetup setup(options);
    const char* program = options.program.empty() ? raw[0] : options.program.c_str();
    pid_t pid = 0;
    const int rc = options.search_path
                       ? posix_spawnp(&pid, program, setup.actions(), setup.attr(), raw.data(), environ)
                       : posix_spawn(&pid, program, setup.actions(), setup.attr(), raw.data(), environ);
    if (rc != 0) return wsh::fail(std::strerror(rc));
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

wsh::Result<int> run_and_wait(const std::vector<std::string>& argv, Streams streams) {
    return run_and_wait(argv, Options::with(streams));
}

wsh::Result<void> start_unwaited(const std::vector<std::string>& argv, Streams streams) {
    return start_unwaited(argv, Options::with(streams));
}

wsh::Result<int> run_and_wait(const std::vector<std::string>& argv, const Options& options) {
    auto pid = spawn(argv, options);
    if (!pid) return wsh::fail(pid.error());
    return wait_for(*pid);
}

wsh::Result<void> start_unwaited(const std::vector<std::string>& argv, const Options& options) {
    auto pid = spawn(argv, options);
    if (!pid) return wsh::fail(pid.error());
    try {
        std::thread([child = *pid] { wait_for(child); }).detach();
    } catch (const std::system_error&) {
        // No thread to reap it: the child still runs, and stays a zombie once it ends.
    }
    return {};
}

}  // namespace velmo::proc
