#include "src/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace velmo::proc {
namespace {

// Owns the spawn attributes so every return path releases them.
class SpawnSetup {
public:
    SpawnSetup() {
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
    }
    explicit SpawnSetup(const Options& options) : SpawnSetup() {
        if (options.streams == Streams::QuietOutput) {
            posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
        }
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }
    // The last action: descriptors that GTK, WebKit or a library opened without close-on-exec
    // (and the download directories') stay out of the child.
    void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

wsh::Result<pid_t> spawn_with(const std::vector<std::string>& argv, const Options& options, SpawnSetup& setup,
                              char* const* envp) {
    if (argv.empty()) return wsh::fail(std::strerror(EINVAL));
    setup.close_the_rest();
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    pid_t pid = 0;
    const int rc = options.search_path
                       ? posix_spawnp(&pid, raw[0], setup.actions(), setup.attr(), raw.data(), envp)
                       : posix_spawn(&pid, raw[0], setup.actions(), setup.attr(), raw.data(), envp);
    if (rc != 0) return wsh::fail(std::strerror(rc));
    return pid;
}

wsh::Result<pid_t> spawn(const std::vector<std::string>& argv, const Options& options) {
    SpawnSetup setup(options);
    return spawn_with(argv, options, setup, environ);
}

// The exit status, -1 for an end by a signal; a wait that fails is an error, not an end.
wsh::Result<int> wait_checked(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return wsh::fail(std::strerror(errno));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One end of a pipe, closed with its owner.
class Fd {
public:
    Fd() = default;
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Close-on-exec in this process, so a child started meanwhile by another thread does not hold
// a write end open and keep the reader from ever seeing the end.
wsh::Result<void> open_pipe(Fd& read_end, Fd& write_end) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return wsh::fail(std::strerror(errno));
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return {};
}

// The shell's environment with `extra` set over it: an inherited entry of the same name is dropped.
std::vector<std::string> environment_with(const Environment& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra) replaced = replaced || key == name;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [key, value] : extra) entries.push_back(key + "=" + value);
    return entries;
}

// Reads both pipes until each has ended. Output goes to `out` and `err` (nullptr: dropped).
wsh::Result<void> drain(Fd& out_end, std::string& out, Fd& err_end, std::string* err) {
    std::array<char, 65536> buffer;
    while (out_end.get() >= 0 || err_end.get() >= 0) {
        pollfd watched[2] = {{out_end.get(), POLLIN, 0}, {err_end.get(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return wsh::fail(std::strerror(errno));
        }
        Fd* ends[2] = {&out_end, &err_end};
        std::string* sinks[2] = {&out, err};
        for (int i = 0; i < 2; ++i) {
            if (ends[i]->get() < 0 || watched[i].revents == 0) continue;
            const ssize_t got = ::read(ends[i]->get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return wsh::fail(std::strerror(errno));
            }
            if (got == 0) {
                ends[i]->reset();
                continue;
            }
            if (sinks[i]) sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return {};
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
    return wait_checked(*pid);
}

wsh::Result<void> start_unwaited(const std::vector<std::string>& argv, const Options& options) {
    auto pid = spawn(argv, options);
    if (!pid) return wsh::fail(pid.error());
    try {
        std::thread([child = *pid] { (void)wait_checked(child); }).detach();
    } catch (const std::system_error&) {
        // No thread to reap it: the child still runs, and stays a zombie once it ends.
    }
    return {};
}

wsh::Result<Captured> run_captured(const std::vector<std::string>& argv, const Environment& extra,
                                   ErrorOutput err) {
    Fd out_read, out_write, err_read, err_write;
    if (auto made = open_pipe(out_read, out_write); !made) return wsh::fail(made.error());
    if (auto made = open_pipe(err_read, err_write); !made) return wsh::fail(made.error());

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), 1);
    posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), 2);

    const std::vector<std::string> entries = environment_with(extra);
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (const auto& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    auto pid = spawn_with(argv, Options{}, setup, envp.data());
    // Only the child may hold the write ends now, so each pipe ends when the child is done with it.
    out_write.reset();
    err_write.reset();
    if (!pid) return wsh::fail(pid.error());

    Captured captured;
    auto drained =
        drain(out_read, captured.out, err_read, err == ErrorOutput::Keep ? &captured.err : nullptr);
    // A pipe that failed is closed before the wait: a child still writing to it then ends.
    out_read.reset();
    err_read.reset();
    auto status = wait_checked(*pid);
    if (!drained) return wsh::fail(drained.error());
    if (!status) return wsh::fail(status.error());
    captured.status = *status;
    return captured;
}

}  // namespace velmo::proc
