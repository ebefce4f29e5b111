// The address parser must agree with the web view: every same-host check of the shell compares the
// host text it produces, and new windows and processes get the address as it serialises it.
#include "weburl/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using weburl::parse;

constexpr const char* kFail = nullptr;

struct Case {
    const char* name;
    std::string input;
    const char* serialized;  // kFail when the text must not parse
    const char* host = "";   // host text ("" also when there is no host)
    std::optional<int> port = std::nullopt;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

const Case kCases[] = {
    // The addresses the shell itself hands around.
    {"bare origin gets a path", "https://host", "https://host/", "host"},
    {"panel address unchanged", "https://velmo.example/app/time-horlo?standalone=1&sv=1.0.0.9",
     "https://velmo.example/app/time-horlo?standalone=1&sv=1.0.0.9", "velmo.example"},
    {"upper-case scheme and host", "HTTPS://Ex.COM:443/a", "https://ex.com/a", "ex.com"},
    {"path case is kept", "https://ex.com/App/X", "https://ex.com/App/X", "ex.com"},
    {"http stays http", "http://ex.com/", "http://ex.com/", "ex.com"},
    {"user info kept", "https://user:pa%20ss@ex.com/", "https://user:pa%20ss@ex.com/", "ex.com"},
    {"user without password", "https://user@ex.com/", "https://user@ex.com/", "ex.com"},
    {"empty password dropped", "https://user:@ex.com/", "https://user@ex.com/", "ex.com"},
    {"last at-sign ends user info", "https://a@b@ex.com/", "https://a%40b@ex.com/", "ex.com"},
    {"user info encoded", "https://us er:p;w@ex.com/", "https://us%20er:p%3Bw@ex.com/", "ex.com"},
    {"default https port dropped", "https://ex.com:443/", "https://ex.com/", "ex.com"},
    {"default http port dropped", "http://ex.com:80/", "http://ex.com/", "ex.com"},
    {"leading zeros in default port", "https://ex.com:000443/", "https://ex.com/", "ex.com"},
    {"other scheme's default kept", "https://ex.com:80/", "https://ex.com:80/", "ex.com", 80},
    {"non-default port kept", "https://localhost:47443/x", "https://localhost:47443/x", "localhost", 47443},
    {"empty port", "https://ex.com:/", "https://ex.com/", "ex.com"},
    {"highest port", "https://ex.com:65535", "https://ex.com:65535/", "ex.com", 65535},
    {"ws default port", "ws://ex.com:80/", "ws://ex.com/", "ex.com"},
    {"wss default port", "wss://ex.com:443/", "wss://ex.com/", "ex.com"},
    {"ftp default port", "ftp://ex.com:21/", "ftp://ex.com/", "ex.com"},

    // What the browser strips before parsing.
    {"outer blanks and controls", " \t\x01https://ex.com/ \n", "https://ex.com/", "ex.com"},
    {"tab and newlines anywhere", "ht\ttps://ex\n.com/a\rb", "https://ex.com/ab", "ex.com"},
    {"inner space is encoded", "https://ex.com/a b", "https://ex.com/a%20b", "ex.com"},

    // Slashes of special schemes.
    {"backslashes act as slashes", "https:\\\\ex.com\\a\\b", "https://ex.com/a/b", "ex.com"},
    {"no slashes at all", "https:ex.com/a", "https://ex.com/a", "ex.com"},
    {"extra slashes ignored", "https:///ex.com/a", "https://ex.com/a", "ex.com"},
    {"dot segments", "https://ex.com/a/./b/../c", "https://ex.com/a/c", "ex.com"},
    {"encoded dot segments", "https://ex.com/a/%2E/b/%2e%2E/c", "https://ex.com/a/c", "ex.com"},
    {"dot-dot above the root", "https://ex.com/../../a", "https://ex.com/a", "ex.com"},
    {"trailing dot-dot keeps a slash", "https://ex.com/a/b/..", "https://ex.com/a/", "ex.com"},

    // Hosts.
    {"IDN host", "https://MÜNCHEN.de/", "https://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de"},
    {"IDN non-transitional", "https://faß.de/", "https://xn--fa-hia.de/", "xn--fa-hia.de"},
    {"ideographic full stop",
     "https://münchen\xE3\x80\x82"
     "de/",
     "https://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de"},
    {"percent-encoded IDN host", "https://m%C3%BCnchen.de/", "https://xn--mnchen-3ya.de/",
     "xn--mnchen-3ya.de"},
    {"percent-encoded ASCII host", "https://ex%41mple.com/", "https://example.com/", "example.com"},
    {"punycode host lower-cased", "https://XN--MNCHEN-3YA.de/", "https://xn--mnchen-3ya.de/",
     "xn--mnchen-3ya.de"},
    {"invalid punycode", "https://xn--zz.de/", kFail},
    {"underscore label", "https://_srv.ex.com/", "https://_srv.ex.com/", "_srv.ex.com"},
    {"trailing dot kept", "https://ex.com./", "https://ex.com./", "ex.com."},
    {"IPv4", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/", "127.0.0.1", 8080},
    {"IPv4 short form", "http://127.1/", "http://127.0.0.1/", "127.0.0.1"},
    {"IPv4 hex and octal", "http://0x7f.0.0.010/", "http://127.0.0.8/", "127.0.0.8"},
    {"IPv4 single number", "http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
    {"IPv4 part too large", "http://256.0.0.1/", kFail},
    {"IPv4 too many parts", "http://1.2.3.4.5/", kFail},
    {"IPv4 last part too large", "http://1.2.3.256/", kFail},
    {"host ending in a bad number", "http://ex.09/", kFail},
    {"number inside a host is fine", "http://1.ex.com/", "http://1.ex.com/", "1.ex.com"},
    {"IPv6 loopback", "https://[::1]/", "https://[::1]/", "[::1]"},
    {"IPv6 compressed as browsers do", "https://[0:0::1]:8443/", "https://[::1]:8443/", "[::1]", 8443},
    {"IPv6 longest zero run", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
    {"IPv6 single zero not compressed", "http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/",
     "[1:0:2:3:4:5:6:7]"},
    {"IPv6 upper case and leading zeros", "http://[ABCD:0001::00ff]/", "http://[abcd:1::ff]/",
     "[abcd:1::ff]"},
    {"IPv6 with IPv4 tail", "http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]"},
    {"IPv6 unclosed", "http://[::1/", kFail},
    {"IPv6 two compressions", "http://[1::2::3]/", kFail},
    {"IPv6 too many pieces", "http://[1:2:3:4:5:6:7:8:9]/", kFail},
    {"IPv6 too few pieces", "http://[1:2:3]/", kFail},
    {"IPv6 bad IPv4 tail", "http://[::1.2.3]/", kFail},

    // Paths, queries and fragments.
    {"non-ASCII path encoded", "https://ex.com/é", "https://ex.com/%C3%A9", "ex.com"},
    {"path set", "https://ex.com/a\"<>`{}^", "https://ex.com/a%22%3C%3E%60%7B%7D%5E", "ex.com"},
    {"existing escapes kept", "https://ex.com/%2f%zz", "https://ex.com/%2f%zz", "ex.com"},
    {"query set keeps braces", "https://ex.com/?q=a b\"{}é", "https://ex.com/?q=a%20b%22{}%C3%A9", "ex.com"},
    {"apostrophe in special query", "https://ex.com/?a='", "https://ex.com/?a=%27", "ex.com"},
    {"apostrophe in other query", "foo://h/?a='", "foo://h/?a='", "h"},
    {"empty query and fragment kept", "https://ex.com/?#", "https://ex.com/?#", "ex.com"},
    {"fragment set", "https://ex.com/#a b`é?#", "https://ex.com/#a%20b%60%C3%A9?#", "ex.com"},
    {"query without path", "https://ex.com?a=1#f", "https://ex.com/?a=1#f", "ex.com"},

    // Schemes without an authority.
    {"mailto", "mailto:Someone@Ex.com", "mailto:Someone@Ex.com"},
    {"about blank", "about:blank", "about:blank"},
    {"data", "data:text/plain,a b", "data:text/plain,a b"},
    {"javascript", "javascript:alert(1)", "javascript:alert(1)"},
    {"opaque path non-ASCII", "mailto:é", "mailto:%C3%A9"},
    {"opaque path space before query", "foo:a b ?q", "foo:a b%20?q"},
    {"opaque path space before fragment", "mailto:x #f", "mailto:x%20#f"},
    {"opaque path only the last space", "foo:a  ?q #f", "foo:a %20?q%20#f"},
    {"non-special with host", "Foo://User@H:99/a\\b", "foo://User@H:99/a\\b", "H", 99},
    {"non-special host-less path", "foo:/a/../b", "foo:/b"},
    {"non-special path like authority", "foo:/.//x", "foo:/.//x"},
    {"non-special empty host", "foo:///x", "foo:///x"},
    {"file", "file:///tmp/a%20b", "file:///tmp/a%20b"},
    {"file localhost dropped", "file://LocalHost/etc", "file:///etc"},
    {"file host", "file://server/share", "file://server/share", "server"},
    {"file drive letter", "file:c|/x/../..", "file:///c:/"},

    // Texts that are not absolute addresses.
    {"empty", "", kFail},
    {"blanks only", " \t ", kFail},
    {"not a url", "not a url", kFail},
    {"relative path", "/app/x", kFail},
    {"scheme-relative", "//ex.com/a", kFail},
    {"scheme starts with a digit", "1http://ex.com/", kFail},
    {"https without host", "https://", kFail},
    {"https colon only", "https:", kFail},
    {"only slashes", "https:////", kFail},
    {"user info without host", "https://user@/x", kFail},
    {"port without host", "https://:443/", kFail},
    {"port too large", "https://ex.com:65536/", kFail},
    {"port not digits", "https://ex.com:44a/", kFail},
    {"negative port", "https://ex.com:-1/", kFail},
    {"space in host", "https://ex ample.com/", kFail},
    {"forbidden host code point", "https://ex<ample.com/", kFail},
    {"encoded slash in host", "https://ex%2Fample.com/", kFail},
    {"encoded NUL in host", "https://ex%00.com/", kFail},
    // A NUL in a label that also holds non-ASCII text must not cut the label short.
    {"encoded NUL before non-ASCII in a label", "https://www.velmo.example%00%C3%A9/", kFail},
    {"encoded NUL after non-ASCII in a label", "https://%C3%A9%00x.velmo.example/", kFail},
    {"raw NUL inside a non-ASCII label", std::string("https://ex\0\xC3\xA9.com/", 18), kFail},
    {"percent in host", "https://ex%.com/", kFail},
    {"forbidden opaque host", "foo://a<b/", kFail},
    {"file host with port", "file://host:1/", kFail},
    {"disallowed IDN code point", "https://ex\xE2\x80\x8D.com/", kFail},
    {"invalid UTF-8", "https://ex.com/\xC3", kFail},
    {"overlong UTF-8", "https://ex.com/\xC0\xAF", kFail},
    {"encoded surrogate", "https://ex.com/\xED\xA0\x80", kFail},
    {"invalid UTF-8 after decoding the host", "https://ex%C3.com/", kFail},
};

class UrlTable : public testing::TestWithParam<Case> {};

TEST_P(UrlTable, ParsesAsBrowsersDo) {
    const Case& c = GetParam();
    auto url = parse(c.input);
    if (c.serialized == kFail) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->serialize();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->serialize(), c.serialized);
    EXPECT_EQ(url->host_text(), c.host);
    EXPECT_EQ(url->port, c.port);
    // What the parser writes must read back as itself.
    auto again = parse(url->serialize());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->serialize(), c.serialized);
}

std::string test_name(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        char ch = *p;
        bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        name += word ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Addresses, UrlTable, testing::ValuesIn(kCases), test_name);

// The parts other code reads directly, not only through the serialised text.
TEST(UrlParts, SplitAsSerialised) {
    auto url = parse("HTTPS://u:p@Ex.com:8443/a/b?q=1#f");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host, "ex.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "f");

    auto mail = parse("mailto:x");
    ASSERT_TRUE(mail.has_value());
    EXPECT_FALSE(mail->host.has_value());
    EXPECT_EQ(mail->path, "x");
    EXPECT_FALSE(mail->query.has_value());
    EXPECT_FALSE(mail->fragment.has_value());
}

}  // namespace
