// An HTTPS proxy on loopback that relays each tunnel to a port on this machine.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmo::signin::testing {

class TunnelProxy {
public:
    // Each tunnel leads to 127.0.0.1:to_port, or to the port the client asked for
    // when to_port is 0. before_reply runs on the relay's thread before each chunk
    // from the far end is passed on, so a test can look at the world while the
    // client is still waiting for that chunk.
    explicit TunnelProxy(int to_port = 0, std::function<void()> before_reply = {})
        : to_port_(to_port), before_reply_(std::move(before_reply)) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;
    ~TunnelProxy() {
        if (stop_[1] >= 0) ::close(stop_[1]);  // wakes every thread
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : relays_) t.join();
        for (int fd : {listener_, stop_[0]})
            if (fd >= 0) ::close(fd);
    }

    std::string url() const { return port_ ? "http://127.0.0.1:" + std::to_string(port_) : std::string(); }
    int tunnels() const { return tunnels_.load(); }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        return addr;
    }

    // Waits for fd to be readable; false when the proxy is stopping.
    bool wait_readable(int fd) const {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (::poll(p, 2, -1) < 0) {
        }
        return !(p[1].revents & (POLLIN | POLLHUP));
    }

    void accept_loop() {
        while (wait_readable(listener_)) {
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            relays_.emplace_back([this, peer] { relay(peer); });
        }
    }

    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void relay(int client) {
        std::string request;
        char buf[16384];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!wait_readable(client)) break;
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        int far = -1;
        if (request.starts_with("CONNECT ")) {
            int port = to_port_;
            const auto colon = request.find(':');
            if (!port && colon != std::string::npos) port = std::atoi(request.c_str() + colon + 1);
            far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr = loopback(port);
            if (far >= 0 && ::connect(far, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(far);
                far = -1;
            }
        }
        const std::string answer =
            far >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
        if (far >= 0) ++tunnels_;
        if (send_all(client, answer.data(), answer.size()) && far >= 0) {
            pollfd p[3] = {{client, POLLIN, 0}, {far, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            for (;;) {
                if (::poll(p, 3, -1) < 0) continue;
                if (p[2].revents) break;
                if (p[0].revents) {
                    const ssize_t n = ::read(client, buf, sizeof buf);
                    if (n <= 0 || !send_all(far, buf, static_cast<std::size_t>(n))) break;
                }
                if (p[1].revents) {
                    const ssize_t n = ::read(far, buf, sizeof buf);
                    if (n <= 0) break;
                    if (before_reply_) before_reply_();
                    if (!send_all(client, buf, static_cast<std::size_t>(n))) break;
                }
            }
        }
        if (far >= 0) ::close(far);
        ::close(client);
    }

    int to_port_;
    std::function<void()> before_reply_;
    int stop_[2] = {-1, -1};
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> tunnels_{0};
    std::thread acceptor_;
    std::list<std::thread> relays_;  // touched by the acceptor only, until it is joined
};

// Sends the library's HTTPS calls through the proxy at url for one scope.
class ProxyEnv {
public:
    explicit ProxyEnv(const std::string& url) {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("https_proxy", url.c_str(), 1);
    }
    ProxyEnv(const ProxyEnv&) = delete;
    ProxyEnv& operator=(const ProxyEnv&) = delete;
    ~ProxyEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmo::signin::testing
