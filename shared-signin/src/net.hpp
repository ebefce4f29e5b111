// The platform's sign-in web protocol.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace velmo::signin {

enum class NetErrorKind {
    Refused,   // 401 or 403
    Network,   // not sent, not answered, or another non-2xx status
    BadReply,  // 2xx, but the body was slow, unreadable, not JSON or lacked a field
};

struct ClientSession {
    std::string user_id;
    std::string token;
    std::string refresh_token;
};

struct RefreshedSession {
    std::string token;
    std::string refresh_token;
};

struct ClientConfig {
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::chrono::milliseconds total_timeout{0};
    std::optional<std::string> user_agent;
};

// A received reply: the final status and the body as far as it was read.
struct HttpReply {
    long status = 0;
    bool body_complete = false;  // false: the body failed or ran out of time
    std::string body;
};

// One blocking HTTPS client per sign-in operation; TLS is always verified
// against the system trust store.
class HttpClient {
public:
    // The given configuration, or the plain default when it cannot be built.
    static HttpClient build(const ClientConfig& preferred);

    HttpClient(HttpClient&& other) noexcept;
    HttpClient& operator=(HttpClient&& other) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    bool usable() const { return handle_ != nullptr; }
    bool is_fallback() const { return fallback_; }
    const ClientConfig& config() const { return config_; }

    // POSTs a JSON text to the platform origin followed by path. Network when no
    // final status arrived; the body of a non-2xx reply is not read, nor any body
    // when read_body is false.
    tl::expected<HttpReply, NetErrorKind> post_json(std::string_view path, std::string_view body,
                                                    std::optional<std::string_view> bearer,
                                                    bool read_body = true);

private:
    HttpClient() = default;
    void* handle_ = nullptr;
    bool fallback_ = false;
    ClientConfig config_;
};

inline constexpr std::string_view kSigninUserAgent = "VelmoDesktop-Signin/0.1.0";

// Connect 4 s, total 8 s, the sign-in User-Agent.
ClientConfig signin_client_config();
HttpClient signin_http_client();

tl::expected<std::string, NetErrorKind> mint_ticket(HttpClient& client, std::string_view access_token);
tl::expected<ClientSession, NetErrorKind> redeem_ticket(HttpClient& client, std::string_view ticket);
tl::expected<RefreshedSession, NetErrorKind> refresh_session(HttpClient& client,
                                                             std::string_view refresh_token);
void logout_everywhere(HttpClient& client, std::string_view refresh_token);

// What the protocol reads of a reply: the string members `ticket`, `token` and `refreshToken` of its
// top-level object, and the string `id` of the object under `user`. A member that is repeated counts
// by its last value; one of another type counts as absent. Nothing else of the reply is kept.
struct ReplyFields {
    bool is_object = false;
    std::optional<std::string> ticket, token, refresh_token;
    bool user_is_object = false;
    std::optional<std::string> user_id;
};

// Replies nest no deeper than this; a deeper one is not a reply of the protocol.
inline constexpr std::size_t kMaxReplyDepth = 32;

// The status, then the body: any JSON value is a reply, read without building a tree of it.
tl::expected<ReplyFields, NetErrorKind> read_json_reply(const HttpReply& reply);

std::string handoff_url(std::string_view ticket, std::string_view next_path);
std::string pct_encode(std::string_view text);
// A same-origin path taken from an address: never empty, starts with "/" but not "//".
std::string safe_next_path(std::string_view address);

}  // namespace velmo::signin
