#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared-signin/src/net.hpp"
#include "shared-signin/src/settings.hpp"
#include "tests/signin/child.hpp"
#include "tests/signin/standin.hpp"
#include "tests/signin/tunnel.hpp"
#include "weburl/url.hpp"

// Bytes held through operator new, and the most held at once since the last reset: reading a reply
// must not build a tree of it.
namespace {
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};
}  // namespace

// Replaces the global operator, so every ordinary allocation in this program passes here,
// whichever thread makes it; hence the atomics. Zero bytes become one, because malloc may answer
// null for zero while operator new must not.
void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    // Counts the usable size, not the requested one: operator delete may get only the pointer, and
    // has to subtract exactly what was added.
    const std::size_t now = g_held += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    // Raises the peak only when this total is higher. A failed exchange loads the current peak
    // into the local variable, so a larger value stored by another thread ends the loop instead of
    // being overwritten.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void operator delete(void* p) noexcept {
    // Deleting a null pointer is allowed and must not touch the count.
    if (!p) return;
    // The size has to be read before the block is freed.
    g_held -= malloc_usable_size(p);
    std::free(p);
}

// The sized form forwards to the plain one, so both go through the same count.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace velmo::signin {
namespace {

using namespace velmo::signin::testing;
using json = nlohmann::json;

const char* kind_name(NetErrorKind k) {
    switch (k) {
        case NetErrorKind::Refused:
            return "Refused";
        case NetErrorKind::Network:
            return "Network";
        case NetErrorKind::BadReply:
            return "BadReply";
    }
    return "?";
}

// Serves results of different value types. The value itself is left out, so a failed comparison
// does not print a ticket or a session.
template <class T>
std::string outcome(const tl::expected<T, NetErrorKind>& r) {
    return r ? "ok" : kind_name(r.error());
}

class Platform : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_part(standin_url(), "the stand-in platform") ||
            !have_part(std::string(standin_url()) == platform_origin(),
                       "the stand-in at this build's platform origin"))
            return;
        standin_reset();
    }
    // Built anew for each test, so no test inherits connections from another.
    HttpClient client = signin_http_client();
};

TEST_F(Platform, ReplyClassification) {
    // Sixteen bytes, which pass, while the same ticket cut to 15 is a BadReply below.
    const std::string good = R"({"ticket":"0123456789abcdef"})";
    struct Case {
        const char* name;
        int status;
        std::string body;
        json extra;
        const char* expected;
    };
    // The rule behind the cases: 401 and 403 are Refused, other statuses outside 200 to 299 are
    // Network, and a success whose body gives no usable ticket is BadReply. The good body sent
    // with the failing statuses shows that it cannot rescue them.
    const Case cases[] = {
        {"200 with a ticket", 200, good, json::object(), "ok"},
        {"201 is a success too", 201, good, json::object(), "ok"},
        {"204 with no body", 204, "", json::object(), "BadReply"},
        {"400", 400, good, json::object(), "Network"},
        {"401", 401, good, json::object(), "Refused"},
        {"402", 402, good, json::object(), "Network"},
        {"403", 403, good, json::object(), "Refused"},
        {"404", 404, good, json::object(), "Network"},
        {"500", 500, good, json::object(), "Network"},
        {"302 is not followed", 302, good, {{"headers", {{"Location", "/api/sso/ticket"}}}}, "Network"},
        {"200 with HTML",
         200,
         "<html><body>hi</body></html>",
         {{"headers", {{"Content-Type", "text/html"}}}},
         "BadReply"},
        {"200 truncated", 200, good, {{"truncate", true}}, "BadReply"},
        {"200 with a JSON array", 200, "[1,2]", json::object(), "BadReply"},
        {"ticket of 15 bytes", 200, R"({"ticket":"0123456789abcde"})", json::object(), "BadReply"},
        {"ticket a number", 200, R"({"ticket":1234567890123456789})", json::object(), "BadReply"},
        {"ticket missing", 200, R"({"tickets":"0123456789abcdef"})", json::object(), "BadReply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin_route("/api/sso/ticket", c.status, c.body, c.extra);
        auto ticket = mint_ticket(client, "access-token");
        EXPECT_EQ(outcome(ticket), c.expected);
        if (ticket) {
            EXPECT_TRUE(*ticket == "0123456789abcdef") << c.name << ": not the ticket the platform gave";
        }
    }
}

TEST_F(Platform, MintSendsExactlyTheGivenToken) {
    standin_route("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef","extra":1})");
    // The outer spaces must survive, since a trimmed token would be a different one.
    const std::string token = "  tok.en/with+spaces  ";
    ASSERT_TRUE(mint_ticket(client, token));
    auto seen = standin_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/sso/ticket");
    EXPECT_EQ(seen[0].body, R"({"panel":"orvi-desktop"})");
    EXPECT_EQ(seen[0].headers.value("content-type", ""), "application/json");
    // The client names itself here, unlike the fallback client further down.
    EXPECT_EQ(seen[0].headers.value("user-agent", ""), "VelmoDesktop-Signin/0.1.0");
    // Compared without printing: the header carries the token.
    EXPECT_TRUE(seen[0].headers.value("authorization", "") == "Bearer " + token);
}

TEST_F(Platform, ControlCharactersInTheTokenNeverReachTheWire) {
    standin_route("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})");
    // The explicit length of 3 keeps the NUL byte; as a plain literal, the string would end after
    // "a".
    const std::string tokens[] = {"abc\r\nX-Injected: 1", "abc\ndef", std::string("a\0b", 3), "abc\x7F"};
    for (const auto& token : tokens) {
        auto ticket = mint_ticket(client, token);
        ASSERT_FALSE(ticket);
        EXPECT_EQ(ticket.error(), NetErrorKind::Network);
    }
    // Shows that the Network error arose before sending: a line break in a header value could
    // otherwise have added a header of its own.
    EXPECT_TRUE(standin_requests().empty());
}

TEST_F(Platform, RedeemChecksFieldsInOrder) {
    struct Case {
        const char* name;
        std::string body;
        const char* expected;
    };
    // The user id must be a string that is not empty. The two tokens must be strings too, but may
    // be empty.
    const Case cases[] = {
        {"complete", R"({"user":{"id":"u-1","name":"x"},"token":"at","refreshToken":"rt"})", "ok"},
        {"empty token and refresh token", R"({"user":{"id":"u-1"},"token":"","refreshToken":""})", "ok"},
        {"empty user id", R"({"user":{"id":""},"token":"at","refreshToken":"rt"})", "BadReply"},
        {"numeric user id", R"({"user":{"id":7},"token":"at","refreshToken":"rt"})", "BadReply"},
        {"user not an object", R"({"user":"u-1","token":"at","refreshToken":"rt"})", "BadReply"},
        {"user missing", R"({"id":"u-1","token":"at","refreshToken":"rt"})", "BadReply"},
        {"token missing", R"({"user":{"id":"u-1"},"refreshToken":"rt"})", "BadReply"},
        {"refresh token null", R"({"user":{"id":"u-1"},"token":"at","refreshToken":null})", "BadReply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin_route("/api/sso/client-session", 200, c.body);
        auto session = redeem_ticket(client, "ticket-1234567890");
        EXPECT_EQ(outcome(session), c.expected);
    }
    standin_route("/api/sso/client-session", 200,
                  R"({"user":{"id":"u-1"},"token":"at","refreshToken":"rt"})");
    // A one-letter ticket is accepted: the length rule for minted tickets does not apply when
    // redeeming.
    auto session = redeem_ticket(client, "t");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "u-1");
    EXPECT_TRUE(session->token == "at" && session->refresh_token == "rt");

    // Clears the requests recorded so far, so that the one made next is the only one seen.
    standin_reset();
    standin_route("/api/sso/client-session", 401, "{}");
    // The quote, the backslash and the control byte must be escaped in the JSON body, while the
    // two bytes of the accented letter pass through as UTF-8.
    EXPECT_EQ(outcome(redeem_ticket(client, "quote\" back\\slash \x01 \xC3\xA9")), "Refused");
    auto seen = standin_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/sso/client-session");
    EXPECT_TRUE(seen[0].body == "{\"ticket\":\"quote\\\" back\\\\slash \\u0001 \xC3\xA9\"}");
    // The ticket in the body is the only credential this call carries.
    EXPECT_FALSE(seen[0].headers.contains("authorization"));
}

TEST_F(Platform, RefreshNeedsBothTokens) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* expected;
    };
    const Case cases[] = {
        {"both", 200, R"({"token":"at","refreshToken":"rt"})", "ok"},
        {"refresh token missing", 200, R"({"token":"at"})", "BadReply"},
        {"token a number", 200, R"({"token":1,"refreshToken":"rt"})", "BadReply"},
        {"refused", 403, R"({"token":"at","refreshToken":"rt"})", "Refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin_route("/api/auth/refresh", c.status, c.body);
        EXPECT_EQ(outcome(refresh_session(client, "refresh-token-0001")), c.expected);
    }
    auto seen = standin_requests();
    ASSERT_FALSE(seen.empty());
    // All four calls send the same token, so looking at the first request is enough.
    EXPECT_TRUE(seen[0].body == R"({"refreshToken":"refresh-token-0001"})");
}

TEST_F(Platform, LogoutSendsOnceAndIgnoresTheAnswer) {
    standin_route("/api/auth/logout", 500, "<html>down</html>");
    // Returns nothing to check. A failing status with a body that is not JSON must neither raise
    // an error nor cause a second attempt.
    logout_everywhere(client, "refresh-token-0001");
    auto seen = standin_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/auth/logout");
    EXPECT_TRUE(seen[0].body == R"({"everywhere":true,"refreshToken":"refresh-token-0001"})");
    EXPECT_EQ(seen[0].headers.value("user-agent", ""), "VelmoDesktop-Signin/0.1.0");
}

TEST_F(Platform, LogoutReadsOnlyTheStatus) {
    standin_route("/api/auth/logout", 200, R"({"ok":true})");
    auto reply = client.post_json("/api/auth/logout", "{}", std::nullopt, false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body.empty());
    EXPECT_FALSE(reply->body_complete);
}

TEST_F(Platform, FallbackClientHasNoUserAgentOfItsOwn) {
    ClientConfig broken = signin_client_config();
    // The line break makes the value unusable as a header, so build cannot honour this
    // configuration and falls back to a plain client.
    broken.user_agent = "Velmo\r\nX-Injected: 1";  // not a usable header value
    HttpClient fallback = HttpClient::build(broken);
    ASSERT_TRUE(fallback.usable());
    EXPECT_TRUE(fallback.is_fallback());
    // The fallback allows 30 s in all and sets no limit for connecting, against 8 s and 4 s for
    // the regular client.
    EXPECT_EQ(fallback.config().total_timeout, std::chrono::seconds(30));
    EXPECT_FALSE(fallback.config().connect_timeout);

    EXPECT_FALSE(client.is_fallback());
    EXPECT_EQ(client.config().total_timeout, std::chrono::seconds(8));
    EXPECT_EQ(client.config().connect_timeout, std::chrono::seconds(4));

    standin_route("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})");
    ASSERT_TRUE(mint_ticket(fallback, "a"));
    auto seen = standin_requests();
    ASSERT_EQ(seen.size(), 1u);
    // The fallback works, but without the rejected header: no part of the bad value may reach the
    // wire.
    EXPECT_FALSE(seen[0].headers.contains("user-agent"));
}

// Each of these runs into the 8-second total time-out.
TEST_F(Platform, StallBeforeTheStatusIsNetworkAfterItBadReply) {
    // The delay of 9.5 s outlasts the total limit of 8 s, so the call ends before any status has
    // come.
    standin_route("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})", {{"delay_ms", 9500}});
    EXPECT_EQ(outcome(mint_ticket(client, "a")), "Network");
    // Here the status arrives and only the body stalls. The platform has answered, so the same
    // time-out counts as a bad reply.
    standin_route("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})", {{"stall_body_ms", 9500}});
    // A new client, so the connection left over from the timed-out call plays no part.
    HttpClient fresh = signin_http_client();
    EXPECT_EQ(outcome(mint_ticket(fresh, "a")), "BadReply");
}

// An https proxy that accepts the tunnel and then speaks no TLS: the platform never answered,
// whatever the proxy itself said.
TEST(Proxy, ATunnelThatFailsIsNoAnswer) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one; getsockname reads it back below.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the client is made, so its connection is queued even if the thread
    // has not reached accept yet.
    ASSERT_EQ(::listen(server, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<int> tunnels{0};
    std::thread proxy([&] {
        const int peer = ::accept(server, nullptr, nullptr);
        if (peer < 0) return;
        std::string request;
        char buf[1024];
        // The request may arrive in several pieces; the blank line marks its end.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(peer, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        if (request.starts_with("CONNECT ")) ++tunnels;
        // The 200 is the proxy's own answer to CONNECT. The text after it stands where the TLS
        // handshake should begin, so the handshake fails and the 200 must not be taken for the
        // platform's status.
        const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\nthis is not TLS\r\n\r\n";
        (void)!::write(peer, reply.data(), reply.size());
        ::close(peer);
    });
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ::setenv("https_proxy", proxy_url.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // Created only after the proxy variables are set, so it sees them even if it reads them just
    // once.
    HttpClient client = signin_http_client();
    EXPECT_EQ(outcome(mint_ticket(client, "a")), "Network");
    ::unsetenv("https_proxy");
    ::shutdown(server, SHUT_RDWR);
    // The shutdown above wakes an accept that is still waiting, so the join ends even when the
    // client never connected.
    proxy.join();
    ::close(server);
    // Without this check, a client that ignored the proxy and failed for another reason would pass
    // as well.
    EXPECT_EQ(tunnels.load(), 1);
}

// The platform's address leads, through a proxy, to a TLS server of the test's own with the
// certificate and key at base + ".crt" and ".key". The outcome of a call, and whether the server
// heard the request.
struct TlsCall {
    std::string outcome;
    // Stays false, with an empty outcome, when the server did not start; an empty outcome matches
    // no expected value.
    bool heard = false;
};

TlsCall call_tls_server(const std::string& base) {
    TlsCall result;
    // Port 0 lets the system choose a free one, which openssl then announces in its ACCEPT line.
    Child server(
        {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", base + ".crt", "-key", base + ".key"});
    EXPECT_TRUE(server.started());
    const std::string accept = server.read_line("ACCEPT ");
    EXPECT_FALSE(accept.empty());
    if (accept.empty()) return result;
    // What the server sends once a client is through: a page that is not the platform's JSON.
    EXPECT_TRUE(server.write_input(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<html></html>"));
    TunnelProxy proxy(std::atoi(accept.c_str() + accept.rfind(':') + 1));
    EXPECT_FALSE(proxy.url().empty());
    {
        // The proxy setting lasts only for this block, so it covers this client's call and nothing
        // after it.
        ProxyEnv via(proxy.url());
        HttpClient client = signin_http_client();
        result.outcome = outcome(mint_ticket(client, "access-token"));
    }
    EXPECT_EQ(proxy.tunnels(), 1);
    // The server prints what it receives once the handshake is done, so the request line in its
    // output shows that the request, token included, got through.
    result.heard = server.stop().find("POST /api/sso/ticket") != std::string::npos;
    return result;
}

// The name the client checks the server's certificate against.
std::string platform_host() {
    return weburl::parse(platform_origin())->host_text();
}

// A self-signed certificate and its key at dir/name.crt and .key, for the given DNS name.
bool make_self_signed(const ScratchDir& dir, const std::string& name, const std::string& dns) {
    const std::string base = (dir.path() / name).string();
    // The name is put into subjectAltName because modern clients check it there rather than in the
    // common name. -nodes leaves the key unencrypted, so the server can load it without asking for
    // a passphrase.
    return run_quietly({"openssl", "req", "-x509", "-days", "2", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + dns, "-addext",
                        "subjectAltName=DNS:" + dns, "-keyout", base + ".key", "-out", base + ".crt"});
}

// A certificate that no trusted authority signed, or one for another name, ends the
// call in the handshake: no answer, and the server never hears the request or its token.
void expect_only_trusted_certificates_for_the_name() {
    if (!have_part(run_quietly({"openssl", "version"}), "openssl")) return;
    ScratchDir dir("signin-tls");
    ASSERT_FALSE(dir.path().empty());
    const auto file = [&](const char* name) { return (dir.path() / name).string(); };
    // Made for the right name, so a refusal can only come from the missing trust.
    ASSERT_TRUE(make_self_signed(dir, "self", platform_host()));
    struct Case {
        const char* name;
        std::string base;
        const char* expected;
        bool heard;
    };
    std::vector<Case> cases = {{"self-signed for the right name", file("self"), "Network", false}};

    // The sandbox's authority is trusted: its certificate for the right name gets through
    // the same rig, so the refusals are the certificates' doing.
    if (const char* sandbox = std::getenv("VELMO_SANDBOX_DIR")) {
        const std::string ca = std::string(sandbox) + "/ca";
        // Makes a key and a signing request for a name that is not the platform's; .invalid is
        // reserved and never belongs to a real host.
        ASSERT_TRUE(run_quietly({"openssl", "req", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=other.invalid",
                                 "-addext", "subjectAltName=DNS:other.invalid", "-keyout", file("other.key"),
                                 "-out", file("other.csr")}));
        // Signed by the trusted authority, so only the name is wrong. The extensions are copied
        // because the name in the request would otherwise be missing from the certificate, and the
        // refusal would prove less.
        ASSERT_TRUE(run_quietly({"openssl", "x509", "-req", "-in", file("other.csr"), "-CA", ca + ".crt",
                                 "-CAkey", ca + ".key", "-set_serial", "7", "-days", "2", "-copy_extensions",
                                 "copy", "-out", file("other.crt")}));
        cases.push_back({"trusted, for another name", file("other"), "Network", false});
        // The control case: the handshake succeeds, the server hears the request, and its HTML
        // page then makes the reply a BadReply.
        cases.push_back({"trusted, for the right name", std::string(sandbox) + "/server", "BadReply", true});
    } else if (in_sandbox()) {
        // In the sandbox the two trusted cases must run; without this they would drop out silently
        // and only refusals would be tested.
        FAIL() << "the sandbox lacks its certificate authority";
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TlsCall call = call_tls_server(c.base);
        EXPECT_EQ(call.outcome, c.expected);
        EXPECT_EQ(call.heard, c.heard);
    }
}

TEST(Certificates, OnlyATrustedCertificateForTheNameGetsTheCall) {
    expect_only_trusted_certificates_for_the_name();
}

// Read ahead at start-up, the system store trusts exactly what the client's own reading does.
TEST(Certificates, TheSystemStoreReadAheadTrustsTheSame) {
    // The result is kept for the whole process, so the calls below use it although nothing is
    // handed to them.
    read_system_trust_ahead();
    expect_only_trusted_certificates_for_the_name();
}

// A bundle read ahead is what a connection trusts, names still checked, until its file changes;
// from then on each connection reads the system store again. (It leaves the read-ahead stale for
// the rest of the program, so later tests connect as before.)
TEST(Certificates, ABundleReadAheadCountsUntilItsFileChanges) {
    if (!have_part(run_quietly({"openssl", "version"}), "openssl")) return;
    ScratchDir dir("signin-tls-ahead");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(make_self_signed(dir, "self", platform_host()));
    ASSERT_TRUE(make_self_signed(dir, "other", "other.invalid"));
    const auto text_of = [&](const char* name) {
        std::ifstream in(dir.path() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Both certificates are in the bundle, so the one for the other name is trusted and can fail
    // on its name alone.
    const std::string bundle_text = text_of("self.crt") + text_of("other.crt");
    const auto bundle = dir.path() / "bundle.crt";
    std::ofstream(bundle) << bundle_text;
    read_trust_ahead_from(bundle.string());

    const std::string self = (dir.path() / "self").string();
    const std::string other = (dir.path() / "other").string();
    {
        SCOPED_TRACE("in the bundle, for the right name");
        const TlsCall call = call_tls_server(self);
        // BadReply is the sign of success here: the client accepted the certificate and got as far
        // as the HTML page.
        EXPECT_EQ(call.outcome, "BadReply");
        EXPECT_TRUE(call.heard);
    }
    {
        SCOPED_TRACE("in the bundle, for another name");
        const TlsCall call = call_tls_server(other);
        EXPECT_EQ(call.outcome, "Network");
        EXPECT_FALSE(call.heard);
    }
    // Written anew: the file is no longer the one that was read.
    std::ofstream(bundle, std::ios::trunc) << bundle_text << "\n";
    {
        // The added line changes the file's size but none of its certificates, so the refusal
        // comes from the file having changed, not from what it now holds.
        SCOPED_TRACE("after the bundle's file changed");
        const TlsCall call = call_tls_server(self);
        // The system store does not know this self-signed certificate, so the call that succeeded
        // above is now refused.
        EXPECT_EQ(call.outcome, "Network");
        EXPECT_FALSE(call.heard);
    }
}

TEST(ReadJsonReply, MapsStatusThenBody) {
    const std::string good = R"({"ticket":"0123456789abcdef"})";
    struct Case {
        const char* name;
        long status;
        bool complete;
        std::string body;
        const char* expected;
    };
    // The status decides first, and the body counts only from 200 to 299. Any complete JSON value
    // is enough at this stage, even a bare string; whether a needed field is present is for the
    // caller to check. The NUL cases show that the text is read by its length and does not end at
    // a zero byte.
    const Case cases[] = {
        {"200 with JSON", 200, true, good, "ok"},
        {"299 with a JSON string", 299, true, R"("x")", "ok"},
        {"401 with a good body", 401, true, good, "Refused"},
        {"403 with an incomplete body", 403, false, "", "Refused"},
        {"199", 199, true, good, "Network"},
        {"300", 300, true, good, "Network"},
        {"500 with an incomplete body", 500, false, "", "Network"},
        {"200 cut short", 200, false, good, "BadReply"},
        {"200 empty", 200, true, "", "BadReply"},
        {"200 with a letter after the value", 200, true, good + "x", "BadReply"},
        {"200 with a NUL byte after the value", 200, true, good + std::string(1, '\0'), "BadReply"},
        {"200 with a NUL byte and a letter after the value", 200, true, good + std::string("\0x", 2),
         "BadReply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply;
        reply.status = c.status;
        reply.body_complete = c.complete;
        reply.body = c.body;
        EXPECT_EQ(outcome(read_json_reply(reply)), c.expected);
    }
}

// Status and completeness are fixed as good, so the body alone decides the result.
HttpReply ok_reply(std::string body) {
    HttpReply reply;
    reply.status = 200;
    reply.body_complete = true;
    reply.body = std::move(body);
    return reply;
}

TEST(ReadJsonReply, TakesTheProtocolFieldsAndSkipsTheRest) {
    const std::string ticket = "0123456789abcdef";
    // Builds balanced empty arrays: nested(2) is "[[]]".
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* name;
        std::string body;
        const char* expected;
        // nullopt means the field must come back absent, which is not an error at this stage.
        std::optional<std::string> ticket = std::nullopt;
        std::optional<std::string> user_id = std::nullopt;
    };
    // The outer object counts as one level: kMaxReplyDepth - 1 arrays inside it just reach the
    // limit, and one more goes past it. Bare arrays have no object around them, so they need
    // kMaxReplyDepth + 1 to exceed it. For a repeated ticket the last one counts, even when it is
    // a number and so leaves the field absent.
    const Case cases[] = {
        {"members that name no character or no double",
         R"({"x":"\ud800","n":1e400,"m":[-1e999,"\udc00"],"ticket":")" + ticket + R"("})", "ok", ticket},
        {"a repeated member counts by its last value", R"({"ticket":"a","ticket":")" + ticket + R"("})", "ok",
         ticket},
        {"a member of another type counts as absent", R"({"ticket":")" + ticket + R"(","ticket":5})", "ok"},
        {"escapes of a field are decoded", R"({"ticket":"0123456789abcde\u0066"})", "ok", ticket},
        {"the id is read inside user only",
         R"({"id":"top","user":{"x":{"id":"deep"},"id":"u-1"},"token":"t"})", "ok", std::nullopt, "u-1"},
        {"a field deeper down is not the field", R"({"x":{"ticket":")" + ticket + R"("}})", "ok"},
        {"a field that does not decode fails the reply", R"({"ticket":"\ud800"})", "BadReply"},
        {"nesting up to the limit", R"({"x":)" + nested(kMaxReplyDepth - 1) + "}", "ok"},
        {"nesting past the limit", R"({"x":)" + nested(kMaxReplyDepth) + "}", "BadReply"},
        {"an array nested past the limit", nested(kMaxReplyDepth + 1), "BadReply"},
        {"not UTF-8", "{\"x\":\"\xFF\"}", "BadReply"},
        {"a bad escape anywhere", R"({"x":"\x","ticket":")" + ticket + R"("})", "BadReply"},
        {"a byte-order mark", "\xEF\xBB\xBF{}", "BadReply"},
        {"white space around", " \r\n\t{} \n", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fields = read_json_reply(ok_reply(c.body));
        ASSERT_EQ(outcome(fields), c.expected);
        // A failed reply has no fields to compare.
        if (!fields) continue;
        EXPECT_EQ(fields->ticket, c.ticket);
        EXPECT_EQ(fields->user_id, c.user_id);
    }
}

// No body under the size cap costs more than its own size to read: there is no tree of it.
TEST(ReadJsonReply, CostsNoMoreThanTheBodyItself) {
    // 64 bytes short of 4 MiB, or 4,194,240 bytes.
    const std::size_t size = 4 * 1024 * 1024 - 64;
    auto repeat = [&](std::string_view open, std::string_view item, std::string_view close) {
        std::string body(open);
        while (body.size() + item.size() + close.size() < size) body += item;
        // Drops the comma after the last item, which JSON does not allow, so the body stays valid
        // and is read to its end.
        if (body.back() == ',') body.pop_back();
        body += close;
        return body;
    };
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"open brackets", std::string(size, '[')},
        {"a wide array", repeat("[", "0,", "]")},
        {"many small objects", repeat("[", R"({"a":[],"b":{}},)", "]")},
        {"one object with many members", repeat("{", R"("ticket":"",)", "}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = ok_reply(c.body);
        // Taken after the reply was built, so the body's own memory is in the baseline and only
        // what reading adds is measured.
        const std::size_t before = g_held;
        // Starting the peak at the baseline also keeps the unsigned subtraction below from
        // wrapping.
        g_peak = before;
        (void)read_json_reply(reply);
        EXPECT_LT(g_peak - before, c.body.size());
    }
}

TEST(HandOff, EncodesTicketAndPath) {
    struct Case {
        std::string in, out;
    };
    // Letters, digits and - . _ ~ stay as they are. Every other byte becomes a percent sign and
    // two upper-case hex digits, byte by byte, so a two-byte character gives two groups.
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {"/", "%2F"},
        {"a+b=c&d?e#f%", "a%2Bb%3Dc%26d%3Fe%23f%25"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\0\xFF", 2), "%00%FF"},
    };
    for (const auto& c : cases) {
        // Labelled by the encoded form, because an input may hold NUL or bytes that are not valid
        // text.
        SCOPED_TRACE(c.out);
        EXPECT_EQ(pct_encode(c.in), c.out);
    }
    // The slashes in the path are encoded too: it travels as a query value, where a bare & or #
    // would cut it off.
    EXPECT_TRUE(handoff_url("t k", "/app/p?a=1") ==
                std::string(platform_origin()) + "/api/sso/session?ticket=t%20k&next=%2Fapp%2Fp%3Fa%3D1")
        << "hand-off address of a ticket with a space and a path with a query";
}

TEST(HandOff, NextPathStaysOnTheOrigin) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"https://host/app/p?a=1#f", "/app/p?a=1#f"},
        {"https://host", "/"},
        {"https://host?a=1", "/?a=1"},
        {"https://host#top", "/#top"},
        {"https://host//other/x", "/other/x"},
        {"https://host///other", "/other"},
        {"//other/x", "/other/x"},
        {"host/path", "/path"},
        {"", "/"},
        {" \t\n", "/"},
        {"  https://host/a  ", "/a"},
        {"\xC2\xA0https://host/a\xE3\x80\x80", "/a"},
        {"https://host/a?u=https://evil/x", "/a?u=https://evil/x"},
        {"a://b://c/d", "/c/d"},
        {"/", "/"},
        {"//", "/"},
        // A browser reads a backslash in an https path as a slash and drops tabs and line
        // breaks: none of these may come out as "//evil.example/...".
        {"https://host/\\evil.example/x", "/evil.example/x"},
        {"https://host\\\\evil.example/x", "/evil.example/x"},
        {"https://host/\t/evil.example/x", "/evil.example/x"},
        {"https://host/\n/evil.example/x", "/evil.example/x"},
        {"https://host/\r\n/evil.example/x", "/evil.example/x"},
        {"https://host/\\\t\\evil.example/x", "/evil.example/x"},
        {"https://host/a?b=\\c#\\d", "/a?b=\\c#\\d"},
        {"/\\evil.example/x", "/evil.example/x"},
        {"\\\\evil.example/x", "/evil.example/x"},
        {"/\t/evil.example/x", "/evil.example/x"},
        {"host/\n/evil.example/x", "/evil.example/x"},
        {"host/a?b=\\c", "/a?b=\\c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(safe_next_path(c.in), c.out);
    }
}

}  // namespace
}  // namespace velmo::signin
