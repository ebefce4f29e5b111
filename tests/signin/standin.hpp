// Test access to the loopback HTTPS stand-in platform and to child processes.
#pragma once

#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace velmo::signin::testing {

// Set by tests/run-sandboxed.sh, which provides every part a test here needs.
inline bool in_sandbox() {
    const char* flag = std::getenv("VELMO_IN_SANDBOX");
    return flag && *flag;
}

// Whether a part the test needs is there; the caller returns at once when it is not.
// Outside the sandbox a missing part skips the test, so the unit tests run without
// root; inside it the part must be there, so a broken sandbox cannot pass by skipping.
inline bool have_part(bool present, const std::string& what) {
    if (present) return true;
    [&] {
        if (in_sandbox()) FAIL() << "the sandbox lacks " << what;
        GTEST_SKIP() << "needs " << what << " (tests/run-sandboxed.sh)";
    }();
    return false;
}

inline const char* standin_url() {
    const char* url = std::getenv("VELMO_STANDIN_URL");
    return url && *url ? url : nullptr;
}

inline bool have_secret_service() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
}

// The stand-in's plain HTTP port, which has the same routes and records. Its own
// listener takes control calls while the HTTPS one is in the middle of a handshake.
inline const char* standin_http_url() {
    const char* url = std::getenv("VELMO_STANDIN_HTTP_URL");
    return url && *url ? url : nullptr;
}

// One control request; returns the reply body ("" on failure).
inline std::string standin_call(const std::string& method, const std::string& path,
                                const std::string& body = {}, const char* base = standin_url()) {
    std::string out;
    CURL* h = curl_easy_init();
    if (!h) return out;
    const std::string url = std::string(base) + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    // Straight to the stand-in, even while a test routes the library's calls through a proxy.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
            static_cast<std::string*>(u)->append(d, s * n);
            return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return out;
}

inline void standin_reset() {
    standin_call("POST", "/__ctl/reset");
}

inline void standin_route(const std::string& path, int status, const std::string& body,
                          nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json route = {{"path", path},
                            {"status", status},
                            {"headers", {{"Content-Type", "application/json"}}},
                            {"body", body}};
    route.update(extra);
    standin_call("POST", "/__ctl/route", route.dump());
}

struct SeenRequest {
    std::string method, path, body;
    nlohmann::json headers;
};

inline std::vector<SeenRequest> standin_requests(const char* base = standin_url()) {
    std::vector<SeenRequest> out;
    auto list = nlohmann::json::parse(standin_call("GET", "/__ctl/requests", {}, base), nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& r : list) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(r.value("body_b64", "").c_str(), &length);
        out.push_back({r.value("method", ""), r.value("path", ""),
                       std::string(reinterpret_cast<const char*>(bytes), length),
                       r.value("headers", nlohmann::json())});
        g_free(bytes);
    }
    return out;
}

// Runs this test program again with the given gtest filter and extra
// environment (a value of nullptr removes the variable); returns the exit status. A child still
// running after `hang_guard` is killed (status 128 + SIGKILL), so that a wait that never ends
// fails the test instead of hanging it.
inline int run_self(const std::string& filter, const std::vector<std::pair<std::string, const char*>>& env,
                    std::chrono::seconds hang_guard = std::chrono::seconds(300)) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : env)
            if (entry.rfind(name + "=", 0) == 0) replaced = true;
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (value) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter_arg = "--gtest_filter=" + filter;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter_arg.data(), disabled.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        execve(self, argv, envp.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + hang_guard;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            ended = waitpid(pid, &status, 0);
            break;
        }
        usleep(20000);
    }
    if (ended != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velmo::signin::testing
