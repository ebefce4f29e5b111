// Holds a thread at its first write to standard error, to look at the world at that moment.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace velmo::signin::testing {

struct HeldWrite {
    bool held = false;    // the body reached a write to standard error and waited there
    std::string written;  // what it wrote to standard error
};

// Runs `body` on a thread of its own with standard error a pipe that is already full, so that
// its first write there blocks; `at_write` runs while the body waits in that write, then the
// pipe is drained and the body finishes.
inline HeldWrite hold_at_first_stderr_write(const std::function<void()>& body,
                                            const std::function<void()>& at_write) {
    HeldWrite out;
    int fds[2];
    if (::pipe(fds) != 0) return out;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::size_t filled = 0;
    const char filler[4096] = {};
    for (std::size_t chunk = sizeof filler; chunk > 0;) {
        const ssize_t n = ::write(fds[1], filler, chunk);
        if (n > 0)
            filled += static_cast<std::size_t>(n);
        else
            chunk /= 2;  // a smaller write may still fit
    }
    ::fcntl(fds[1], F_SETFL, 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);

    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        body();
        done = true;
    });
    // Blocked in write(2, ...): the kernel shows the call and its first argument.
    auto in_stderr_write = [&] {
        if (!tid) return false;
        std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
        std::string number, fd;
        syscall_file >> number >> fd;
        return number == std::to_string(SYS_write) && fd == "0x2";
    };
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && !(out.held = in_stderr_write()) && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (out.held) at_write();

    std::string all;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            all.append(buffer, static_cast<std::size_t>(n));
    });
    worker.join();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    out.written = all.substr(filled);
    return out;
}

}  // namespace velmo::signin::testing
