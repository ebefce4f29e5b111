// A helper program that a test runs as its own child process.
#pragma once

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::signin::testing {

// Runs argv (looked up on PATH) with pipes to its standard input and output; its
// standard error goes nowhere. Killed and reaped when the object goes. Variables given in env
// ("NAME=value") are set for the child on top of the test's own environment.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDERR_TO_DEV_NULL);
        gchar** envp = g_get_environ();
        for (const auto& entry : env) {
            const auto eq = entry.find('=');
            envp = g_environ_setenv(envp, entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), TRUE);
        }
        GError* error = nullptr;
        const bool spawned = g_spawn_async_with_pipes(nullptr, args.data(), envp, flags, nullptr, nullptr,
                                                      &pid_, &in_, &out_, nullptr, &error);
        g_strfreev(envp);
        if (!spawned) {
            g_error_free(error);
            pid_ = 0;
        }
        // A child that has gone must fail the write, not end the test program.
        signal(SIGPIPE, SIG_IGN);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { (void)stop(); }

    bool started() const { return pid_ > 0; }

    bool write_input(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(in_, text.data(), text.size());
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Ends the child's input, for programs that read it to its end.
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    // The first output line that starts with prefix, without its line end; empty
    // when none came within the limit.
    std::string read_line(std::string_view prefix,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (std::size_t at = 0; at < output_.size();) {
                const std::size_t end = output_.find('\n', at);
                if (end == std::string::npos) break;
                if (std::string_view(output_).substr(at, end - at).starts_with(prefix))
                    return output_.substr(at, end - at);
                at = end + 1;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return {};
        }
    }

    // Kills and reaps the child; returns all that it wrote.
    std::string stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            (void)::waitpid(pid_, &status, 0);
            pid_ = 0;
            while (read_some(0)) {
            }
        }
        for (int* fd : {&in_, &out_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        return output_;
    }

private:
    bool read_some(int wait_ms) {
        if (out_ < 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    GPid pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
};

// A fresh directory under the temporary directory, removed with its contents.
class ScratchDir {
public:
    explicit ScratchDir(const char* name) {
        std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // Undo permission changes made by a test before removing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a command to its end with no input and its output dropped; true when it succeeded.
inline bool run_quietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr, &status,
                      &error)) {
        g_error_free(error);
        return false;
    }
    return g_spawn_check_wait_status(status, nullptr);
}

}  // namespace velmo::signin::testing
