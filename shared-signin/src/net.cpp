/*
 * Talks to the platform over HTTPS with libcurl and turns each reply into a few typed fields or an
 * error kind. A client is built once with its fixed options; each call then goes through
 * post_json(), where the two callbacks fill an Exchange on the stack, and read_json_reply() judges
 * status and body. The ticket, session and refresh calls add their own check of the fields they
 * need, while the logout discards its reply. The functions at the end send nothing: they build the
 * address that hands a ticket to a browser and the local path it should continue to.
 */
#include "shared-signin/src/net.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "shared-signin/src/json_scan.hpp"
#include "shared-signin/src/settings.hpp"
#include "shared-signin/src/text.hpp"
#include "weburl/url.hpp"

namespace velmo::signin {
namespace {

using json = nlohmann::json;

// Replies are small JSON objects; a body this large is not one of them.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

// libcurl's global set-up must come before the first handle, and call_once keeps that true when
// several threads build clients at the same moment.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* as_curl(void* handle) {
    return static_cast<CURL*>(handle);
}

// State of one transfer, filled by on_header() and on_body() through the pointers that post_json()
// sets. It lives on that method's stack, so the pointers must be cleared before it returns.
struct Exchange {
    bool want_body = true;
    long status = 0;
    bool headers_done = false;
    bool too_large = false;
    std::string body;
};

// libcurl calls this once for each header line. Returning any count other than `n` makes it abort
// the transfer, which is used both for a malformed status and to stop before an unwanted body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx reply may come before the final one.
        ex->headers_done = false;
        ex->status = 0;
        auto space = line.find(' ');
        // In "HTTP/1.1 200 OK" the space is at 8 and the digits at 9 to 11. A line too short for
        // three digits leaves the status at 0, so the headers never count as done.
        if (space != std::string_view::npos && line.size() >= space + 4) {
            long status = 0;
            for (std::size_t i = space + 1; i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') return 0;
                status = status * 10 + (line[i] - '0');
            }
            ex->status = status;
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // The blank line after an interim 1xx reply passes through here without marking anything
        // done. For a final reply the mark is set before the abort below, so post_json() still has
        // a status to return.
        if (ex->status >= 200) {
            ex->headers_done = true;
            // The body of a reply that is not a success is never read.
            if (!ex->want_body || ex->status < 200 || ex->status > 299) return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Checked before the append, so the stored body never exceeds the cap; one of exactly 4 MiB
    // still fits.
    if (ex->body.size() + n > kMaxBody) {
        ex->too_large = true;
        return 0;
    }
    ex->body.append(data, n);
    return n;
}

// Control characters would end the header line early and let a value inject headers.
bool is_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sets what stays the same for the life of the handle; post_json() adds what changes with each
// call. One refused option fails the whole set, so a handle without, say, its certificate checks
// or time-out is never used.
bool apply(CURL* h, const ClientConfig& config) {
    bool ok = true;
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count())));
    if (config.connect_timeout)
        set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(config.connect_timeout->count())));
    if (config.user_agent) {
        if (!is_header_value(*config.user_agent)) return false;
        set(curl_easy_setopt(h, CURLOPT_USERAGENT, config.user_agent->c_str()));
    }
    // A proxy's own "200 Connection established" is not the platform's status.
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
    return ok;
}

// Sends one call and classifies its reply.
tl::expected<ReplyFields, NetErrorKind> call(HttpClient& client, std::string_view path, const json& body,
                                             std::optional<std::string_view> bearer = std::nullopt) {
    std::string text;
    try {
        text = body.dump();  // object keys come out in ascending byte order
    } catch (const json::exception&) {
        return tl::unexpected(NetErrorKind::Network);  // not UTF-8: the request cannot be built
    }
    auto reply = client.post_json(path, text, bearer);
    if (!reply) return tl::unexpected(reply.error());
    return read_json_reply(*reply);
}

// The string at the cursor into `slot`, or absent for a value of another type; false when the text
// fails there (a string that does not decode fails the reply, as an unreadable field).
bool take_string(JsonScan& scan, std::optional<std::string>& slot) {
    // The slot is written each time its key appears, so the last of several equal keys counts: a
    // string followed by a number under the same key ends up absent.
    if (scan.peek() != JsonScan::Kind::String) {
        slot.reset();
        return scan.skip();
    }
    slot = scan.string();
    return slot.has_value();
}

}  // namespace

// A client always comes back, even when it cannot send. If the preferred options fail, a fresh
// handle gets the plain ones, so nothing half-applied is carried over. If that fails too, the
// handle stays null and each post_json() call answers Network.
HttpClient HttpClient::build(const ClientConfig& preferred) {
    global_init();
    HttpClient client;
    if (CURL* h = curl_easy_init()) {
        if (apply(h, preferred)) {
            client.handle_ = h;
            client.config_ = preferred;
            return client;
        }
        curl_easy_cleanup(h);
    }
    // The plain default: a 30-second total time-out and nothing of our own.
    ClientConfig plain;
    plain.total_timeout = std::chrono::seconds(30);
    client.fallback_ = true;
    client.config_ = plain;
    if (CURL* h = curl_easy_init()) {
        if (apply(h, plain))
            client.handle_ = h;
        else
            curl_easy_cleanup(h);
    }
    return client;
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : handle_(other.handle_), fallback_(other.fallback_), config_(std::move(other.config_)) {
    // Each handle has one owner. Without this the moved-from client's destructor would clean up
    // the handle a second time.
    other.handle_ = nullptr;
}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    // Assigning a client to itself would otherwise clean up the very handle it goes on using.
    if (this != &other) {
        if (handle_) curl_easy_cleanup(as_curl(handle_));
        handle_ = other.handle_;
        fallback_ = other.fallback_;
        config_ = std::move(other.config_);
        other.handle_ = nullptr;
    }
    return *this;
}

HttpClient::~HttpClient() {
    if (handle_) curl_easy_cleanup(as_curl(handle_));
}

tl::expected<HttpReply, NetErrorKind> HttpClient::post_json(std::string_view path, std::string_view body,
                                                            std::optional<std::string_view> bearer,
                                                            bool read_body) {
    if (!handle_) return tl::unexpected(NetErrorKind::Network);
    CURL* h = as_curl(handle_);

    std::unique_ptr<curl_slist, SlistFree> headers;
    auto add = [&](const std::string& line) {
        // A failed append returns null and leaves the old list intact and still owned. On success
        // the returned head is the same pointer once the list has an entry, so ownership is
        // released first; a plain reset would free the list just extended.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return false;
        (void)headers.release();
        headers.reset(next);
        return true;
    };
    // A header name with nothing after the colon tells libcurl to leave that header out, so it
    // does not announce the body and wait for a 100 reply.
    if (!add("Content-Type: application/json") || !add("Expect:"))
        return tl::unexpected(NetErrorKind::Network);
    if (bearer) {
        if (!is_header_value(*bearer)) return tl::unexpected(NetErrorKind::Network);
        std::string line = "Authorization: Bearer ";
        line += *bearer;
        const bool added = add(line);
        // The line holds the access token; do not leave a copy in freed memory.
        std::fill(line.begin(), line.end(), '\0');
        if (!added) return tl::unexpected(NetErrorKind::Network);
    }

    const std::string url = std::string(platform_origin()) + std::string(path);
    Exchange ex;
    ex.want_body = read_body;
    // The order matters: the size is set before the body is copied, because libcurl would
    // otherwise look for a terminating null, which a string_view need not have. The first option
    // that fails skips the rest.
    bool ok =
        curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.data()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex) == CURLE_OK;
    // When an option failed nothing is sent, so the headers are never done and the call ends as
    // Network below.
    CURLcode result = ok ? curl_easy_perform(h) : CURLE_FAILED_INIT;

    // Leave nothing that points at this call's buffers in the reused handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    // libcurl keeps this pointer without copying, and a string literal outlives the handle.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");

    // Whether a reply exists is decided by its headers, not by the transfer result. A 401 stopped
    // in on_header() ends with a libcurl error, yet its status must reach the caller.
    if (!ex.headers_done) return tl::unexpected(NetErrorKind::Network);
    HttpReply reply;
    reply.status = ex.status;
    // False also when on_header() stopped the transfer on purpose, so it says something about the
    // reply only after a success status with the body asked for.
    reply.body_complete = result == CURLE_OK && !ex.too_large;
    reply.body = std::move(ex.body);
    return reply;
}

ClientConfig signin_client_config() {
    ClientConfig config;
    // The connect limit lies within the total: a connection made after 3 seconds leaves 5 for the
    // rest.
    config.connect_timeout = std::chrono::seconds(4);
    config.total_timeout = std::chrono::seconds(8);
    config.user_agent = std::string(kSigninUserAgent);
    return config;
}

HttpClient signin_http_client() {
    return HttpClient::build(signin_client_config());
}

tl::expected<ReplyFields, NetErrorKind> read_json_reply(const HttpReply& reply) {
    // Status comes before completeness, because the body of a refusal is never read. Testing the
    // body first would turn every 401 into a BadReply.
    if (reply.status == 401 || reply.status == 403) return tl::unexpected(NetErrorKind::Refused);
    if (reply.status < 200 || reply.status > 299) return tl::unexpected(NetErrorKind::Network);
    if (!reply.body_complete) return tl::unexpected(NetErrorKind::BadReply);
    // Only the few fields of the protocol are taken; the rest is checked and skipped, so no body
    // under the size cap costs more than a pass over it.
    JsonScan scan(reply.body, kMaxReplyDepth);
    ReplyFields fields;
    bool ok = false;
    if (scan.peek() == JsonScan::Kind::Object) {
        fields.is_object = true;
        ok = scan.object([&](const std::optional<std::string>& key) {
            if (key == "ticket") return take_string(scan, fields.ticket);
            if (key == "token") return take_string(scan, fields.token);
            if (key == "refreshToken") return take_string(scan, fields.refresh_token);
            if (key == "user") {
                // A repeated "user" replaces the earlier one as a whole, so an id from the first
                // is not kept beside a second that has none.
                fields.user_id.reset();
                fields.user_is_object = scan.peek() == JsonScan::Kind::Object;
                if (!fields.user_is_object) return scan.skip();
                return scan.object([&](const std::optional<std::string>& inner) {
                    return inner == "id" ? take_string(scan, fields.user_id) : scan.skip();
                });
            }
            return scan.skip();
        });
    } else {
        // Valid JSON of another type is no error here: the fields come back empty with is_object
        // false, and the callers fail on the field they miss.
        ok = scan.skip();
    }
    if (!ok || !scan.at_end()) return tl::unexpected(NetErrorKind::BadReply);
    return fields;
}

tl::expected<std::string, NetErrorKind> mint_ticket(HttpClient& client, std::string_view access_token) {
    auto reply = call(client, "/api/sso/ticket", json{{"panel", "orvi-desktop"}}, access_token);
    if (!reply) return tl::unexpected(reply.error());
    // A ticket under 16 bytes is treated like a missing one.
    if (!reply->ticket || reply->ticket->size() < 16) return tl::unexpected(NetErrorKind::BadReply);
    return std::move(*reply->ticket);
}

tl::expected<ClientSession, NetErrorKind> redeem_ticket(HttpClient& client, std::string_view ticket) {
    auto reply = call(client, "/api/sso/client-session", json{{"ticket", ticket}});
    if (!reply) return tl::unexpected(reply.error());
    // The id must be a non-empty string, and both tokens must be present. The test also comes
    // before the moves below, which dereference all three.
    if (!reply->user_is_object || !reply->user_id || reply->user_id->empty() || !reply->token ||
        !reply->refresh_token)
        return tl::unexpected(NetErrorKind::BadReply);
    return ClientSession{std::move(*reply->user_id), std::move(*reply->token),
                         std::move(*reply->refresh_token)};
}

tl::expected<RefreshedSession, NetErrorKind> refresh_session(HttpClient& client,
                                                             std::string_view refresh_token) {
    auto reply = call(client, "/api/auth/refresh", json{{"refreshToken", refresh_token}});
    if (!reply) return tl::unexpected(reply.error());
    // Both tokens are required, so the caller never gets a new access token without the refresh
    // token that goes with it.
    if (!reply->token || !reply->refresh_token) return tl::unexpected(NetErrorKind::BadReply);
    return RefreshedSession{std::move(*reply->token), std::move(*reply->refresh_token)};
}

// Reports nothing back: a token that is not UTF-8 sends no request, and a network error is
// dropped. The wait is bounded by the client's total time-out.
void logout_everywhere(HttpClient& client, std::string_view refresh_token) {
    std::string text;
    try {
        text = json{{"everywhere", true}, {"refreshToken", refresh_token}}.dump();
    } catch (const json::exception&) {
        return;
    }
    // Only the status is waited for: a body that never comes must not hold the caller.
    (void)client.post_json("/api/auth/logout", text, std::nullopt, false);
}

// Works on bytes, not characters: a space becomes %20 and a two-byte é becomes %C3%A9. The loop
// variable is unsigned so that bytes from 0x80 up index the digit table within 0 to 15.
std::string pct_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// The path is encoded as a whole, so that its own separators stay inside the one parameter:
// "/a?b=1&c=2" goes out as %2Fa%3Fb%3D1%26c%3D2. It is taken as given here; reducing an address to
// a path is the work of safe_next_path().
std::string handoff_url(std::string_view ticket, std::string_view next_path) {
    std::string out(platform_origin());
    out += "/api/sso/session?ticket=";
    out += pct_encode(ticket);
    out += "&next=";
    out += pct_encode(next_path);
    return out;
}

namespace {

// What a browser would read as the path, query and fragment of an http(s) address.
std::optional<std::string> parsed_path(std::string_view address) {
    auto url = weburl::parse(address);
    if (!url || !url->host || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
    // The root stands in for an empty path. A query or fragment that is present but empty still
    // keeps its mark.
    std::string out = url->path.empty() ? std::string("/") : url->path;
    if (url->query) out += "?" + *url->query;
    if (url->fragment) out += "#" + *url->fragment;
    return out;
}

// For a text that is not such an address: a browser drops tabs and line breaks and reads a
// backslash before the query as a slash, so the text is read the same way first.
std::string as_browser_reads(std::string_view text) {
    // Backslashes turn into slashes only until the first ? or #, so \a\b?x=\c becomes /a/b?x=\c.
    std::string out;
    out.reserve(text.size());
    bool in_path = true;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '?' || c == '#') in_path = false;
        out += (in_path && c == '\\') ? '/' : c;
    }
    return out;
}

}  // namespace

std::string safe_next_path(std::string_view address) {
    const std::string_view trimmed = trim_white_space(address);
    std::string result;
    if (auto path = parsed_path(trimmed)) {
        result = std::move(*path);
    } else {
        const std::string text = as_browser_reads(trimmed);
        std::string_view rest = text;
        if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
        // Stays the result when nothing after the scheme starts a path, query or fragment.
        result = "/";
        if (auto start = rest.find_first_of("/?#"); start != std::string_view::npos)
            result = rest.substr(start);
    }
    // Covers a rest that begins with ? or #. The loop after it repeats until one slash is left, so
    // "///a" takes two passes to become "/a".
    if (!result.starts_with('/')) result.insert(result.begin(), '/');
    // "//" would start an address of another host.
    while (result.size() >= 2 && result.starts_with("//")) result.erase(0, 1);
    return result;
}

}  // namespace velmo::signin
