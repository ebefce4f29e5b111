// The quoting rule and the initialisation scripts, checked against a real JavaScript engine:
// every literal must parse (strict mode too) and read back as the exact original characters.
#include "src/bridge.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "src/settings.hpp"
#include "weburl/url.hpp"

namespace {

std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string code_points_json(const std::u32string& text) {
    std::string out = "[";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i) out += ",";
        out += std::to_string(static_cast<unsigned long>(text[i]));
    }
    return out + "]";
}

// A JavaScript engine without a page around it.
class Js {
public:
    Js() : context_(jsc_context_new()) {}
    ~Js() { g_object_unref(context_); }
    Js(const Js&) = delete;
    Js& operator=(const Js&) = delete;

    // Empty when the code parses; the engine's message otherwise.
    std::string syntax_error(const std::string& code) {
        JSCException* exception = nullptr;
        const auto result = jsc_context_check_syntax(context_, code.data(), static_cast<gssize>(code.size()),
                                                     JSC_CHECK_SYNTAX_MODE_SCRIPT, "test.js", 1, &exception);
        std::string message;
        if (result != JSC_CHECK_SYNTAX_RESULT_SUCCESS) {
            message = exception ? jsc_exception_get_message(exception) : "syntax error";
        }
        if (exception) g_object_unref(exception);
        return message.empty() && result != JSC_CHECK_SYNTAX_RESULT_SUCCESS ? "syntax error" : message;
    }

    // Runs `code` and answers its value as a string, or "exception: ..." when it throws.
    std::string run(const std::string& code) {
        JSCValue* value = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
        std::string out;
        if (JSCException* exception = jsc_context_get_exception(context_)) {
            out = std::string("exception: ") + jsc_exception_get_message(exception);
            jsc_context_clear_exception(context_);
        } else {
            char* text = jsc_value_to_string(value);
            out = text ? text : "";
            g_free(text);
        }
        g_object_unref(value);
        return out;
    }

private:
    JSCContext* context_;
};

struct QuoteCase {
    const char* name;
    std::u32string text;
    std::string literal;
};

const QuoteCase kQuoteCases[] = {
    {"empty", U"", "\"\""},
    {"plain ascii", U"https://h/app/x?a=1&b=2", "\"https://h/app/x?a=1&b=2\""},
    {"double quote", U"a\"b", "\"a\\\"b\""},
    {"backslash", U"a\\b", "\"a\\\\b\""},
    {"single quote stays", U"it's", "\"it's\""},
    {"newline, return, tab", U"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
    {"nul", std::u32string(U"a") + U'\0' + U"b", "\"a\\0b\""},
    // "\01" would be an octal escape (and a syntax error in strict code).
    {"nul before a digit", std::u32string(U"a") + U'\0' + U"1", "\"a\\u{0}1\""},
    {"other control characters", U"\u0001\u001f\u007f\u0085", "\"\\u{1}\\u{1f}\\u{7f}\\u{85}\""},
    {"combining mark after its base", U"e\u0301", "\"e\\u{301}\""},
    {"zero width joiner (format and extend)", U"a\u200db", "\"a\\u{200d}b\""},
    {"byte order mark", U"\ufeffx", "\"\\u{feff}x\""},
    {"line and paragraph separators", U"\u2028\u2029", "\"\\u{2028}\\u{2029}\""},
    {"space separators other than space", U" \u00a0\u3000", "\" \\u{a0}\\u{3000}\""},
    {"private use", U"\ue000\U000f0000", "\"\\u{e000}\\u{f0000}\""},
    {"unassigned", U"\u0378", "\"\\u{378}\""},
    {"printable non-ASCII as itself", U"دفتر ساعت é", "\"" + utf8(U"دفتر ساعت é") + "\""},
    {"non-BMP emoji as itself", U"\U0001f600", "\"" + utf8(U"\U0001f600") + "\""},
};

TEST(QuoteJs, EscapesByTheRuleAndReadsBackExactly) {
    Js js;
    for (const auto& c : kQuoteCases) {
        const std::string literal = velmo::quote_js(utf8(c.text));
        EXPECT_EQ(literal, c.literal) << c.name;
        EXPECT_EQ(js.syntax_error("'use strict'; var x = " + literal + ";"), "") << c.name;
        EXPECT_EQ(js.run("JSON.stringify(Array.from(" + literal + ", (c) => c.codePointAt(0)))"),
                  code_points_json(c.text))
            << c.name;
    }
}

TEST(QuoteJs, IllFormedUtf8ReadsAsReplacementCharacters) {
    EXPECT_EQ(velmo::quote_js("a\xff"
                              "b"),
              "\"a" + utf8(U"\ufffd") + "b\"");
}

TEST(InitScripts, MainWindowCarriesStartAddressAndBootLanguage) {
    const std::string start = "https://h/app/x?q=\"a\\b\"";
    const std::string script = velmo::main_window_init_script(start, "fa");
    const std::string prefix =
        "window.__VL_PANEL_URL=\"https://h/app/x?q=\\\"a\\\\b\\\"\";\nwindow.__VL_BOOT_LANG=\"fa\";\n";
    ASSERT_EQ(script.substr(0, prefix.size()), prefix);
    EXPECT_EQ(script.substr(prefix.size()), velmo::bridge_script());

    const std::string empty = velmo::main_window_init_script(start, "");
    EXPECT_NE(empty.find("\nwindow.__VL_BOOT_LANG=\"\";\n"), std::string::npos);
}

TEST(InitScripts, SecondWindowCarriesTheSerialisedPanelAddressOnly) {
    const auto panel = weburl::parse(velmo::panel_address());
    ASSERT_TRUE(panel);
    const std::string prefix = "window.__VL_PANEL_URL=" + velmo::quote_js(panel->serialize()) + ";\n";
    const std::string script = velmo::second_window_init_script();
    ASSERT_EQ(script.substr(0, prefix.size()), prefix);
    EXPECT_EQ(script.substr(prefix.size()), velmo::bridge_script());
}

TEST(BridgeScript, CarriesThePlatformDomainAndParses) {
    const std::string& script = velmo::bridge_script();
    EXPECT_NE(script.find("var PLATFORM_DOMAIN = " + velmo::quote_js(velmo::platform_domain()) + ";"),
              std::string::npos);
    EXPECT_EQ(script.find("@PLATFORM_DOMAIN@"), std::string::npos);
    EXPECT_EQ(script.find('\r'), std::string::npos);
    Js js;
    EXPECT_EQ(js.syntax_error(velmo::main_window_init_script("https://h/app/x", "fa")), "");
    EXPECT_EQ(js.syntax_error(velmo::second_window_init_script()), "");
}

// The speech bridge and the catalogue bridge each test hosts against the domain.
TEST(BridgeScript, EveryBlockThatNeedsTheDomainGetsIt) {
    const std::string& script = velmo::bridge_script();
    const std::string line = "var PLATFORM_DOMAIN = " + velmo::quote_js(velmo::platform_domain()) + ";";
    int found = 0;
    for (auto at = script.find(line); at != std::string::npos; at = script.find(line, at + 1)) ++found;
    EXPECT_EQ(found, 2);
}

// Outside a page (no URL, no storage) the script must still run through, install once and
// publish its globals.
TEST(BridgeScript, RunsOnceAndPublishesItsGlobals) {
    Js js;
    ASSERT_EQ(js.run("var window = globalThis; var listeners = 0;"
                     "window.addEventListener = function (type) { if (type === 'message') listeners++; };"
                     "window.top = window;"
                     "window.location = { href: 'https://h/', origin: 'https://h', replace: function () {} };"
                     "var document = { referrer: '' };"
                     "var URL = function () { throw new TypeError('no URL here'); }; 'ready'"),
              "ready");
    const std::string script = velmo::main_window_init_script("https://h/app/x", "fa");
    EXPECT_EQ(js.run(script + "\n'first'"), "first");
    EXPECT_EQ(js.run(script + "\n'second'"), "second");
    EXPECT_EQ(
        js.run(
            "[listeners, window.__VELMO_DESKTOP_BRIDGE_INSTALLED__, window.__VELMO_DESKTOP__,"
            " window.__VL_SCOPE_GUARD__, typeof window.__vlScopeTarget,"
            " window.__vlScopeTarget('a', 'b', ''), window.__VL_PANEL_URL, window.__VL_BOOT_LANG].join('|')"),
        "1|true|true|true|function||https://h/app/x|fa");
}

// A catalogue page around the bridge, with no network and no shell: the clock stands still
// until a read moves it, the body arrives in the reads a case scripts, and every command the
// shell would get is written down ("chunk" with the number of bytes it carries).
constexpr const char* kCataloguePage = R"js(
var window = globalThis;
var listeners = [];
window.addEventListener = function (type, fn) { if (type === 'message') listeners.push(fn); };
window.top = window;
window.location = { href: 'https://www.' + DOMAIN + '/app/sorvan-desktop', pathname: '/app/sorvan-desktop',
                    origin: 'https://www.' + DOMAIN, replace: function () {} };
var document = { referrer: '' };
var URL = function () { throw new TypeError('no URL here'); };
var clock = 0;
Date.now = function () { return clock; };
var replies = [], calls = [], script = [], finalUrl = null;
window.postMessage = function (message) { replies.push(message); };
window.btoa = function (text) { return String(text.length); };
window.__VELMO_SHELL__ = { core: { invoke: function (cmd, args) {
  var name = cmd.replace('velmo_sorvan_', '');
  calls.push(name === 'chunk' ? 'chunk ' + args.data : name);
  return Promise.resolve(name === 'install' ? { exit: 0, path: '/p' } : null);
} } };
window.fetch = function (address) {
  var at = 0;
  return Promise.resolve({ ok: true, status: 200, url: finalUrl === null ? address : finalUrl,
    headers: { get: function () { return null; } },
    body: { getReader: function () { return { read: function () {
      calls.push('read');
      if (at === script.length) return Promise.resolve({ done: true });
      var step = script[at++];
      clock = step[0];
      return Promise.resolve({ done: false, value: new Uint8Array(step[1]) });
    } }; } } });
};
function drive(reads, fields) {
  clock = 0; replies = []; calls = []; script = reads;
  var data = { velmoSorvan: 1, op: 'install', key: 'k', url: 'https://dl.' + DOMAIN + '/p.deb' };
  for (var name in fields) data[name] = fields[name];
  listeners.forEach(function (fn) { fn({ source: window, data: data }); });
  return 'sent';
}
function progressSeen() {
  var all = replies.filter(function (r) { return r.op === 'progress'; });
  return all.slice(0, -1).map(function (r) { return r.received + '@' + r.rate; }).join(' ');
}
function lastState() {
  var states = replies.filter(function (r) { return r.op === 'state'; });
  var last = states[states.length - 1];
  return last.state + (last.reason ? ': ' + last.reason : '');
}
)js";

struct Read {
    long at_ms;
    long bytes;
};

// The bridge in the page above; each install runs to its end before install() returns, since
// every step of the fake page is a settled promise.
class Catalogue {
public:
    Catalogue() {
        const std::string domain = "var DOMAIN = " + velmo::quote_js(velmo::platform_domain()) + ";";
        EXPECT_EQ(js_.run(domain + kCataloguePage + "\n'ready'"), "ready");
        EXPECT_EQ(js_.run(velmo::main_window_init_script("https://h/app/x", "fa") + "\nlisteners.length"),
                  "2");
    }

    void install(const std::vector<Read>& reads, const std::string& fields = "{}") {
        std::string script = "[";
        for (const auto& r : reads) {
            if (script.size() > 1) script += ",";
            script += "[" + std::to_string(r.at_ms) + "," + std::to_string(r.bytes) + "]";
        }
        ASSERT_EQ(js_.run("drive(" + script + "], " + fields + ")"), "sent");
    }

    std::string run(const std::string& code) { return js_.run(code); }
    std::string progress() { return js_.run("progressSeen()"); }
    std::string commands() { return js_.run("calls.join(' ')"); }
    std::string outcome() { return js_.run("lastState()"); }

private:
    Js js_;
};

constexpr long kFlush = 2L << 20;

struct PacingCase {
    const char* name;
    std::vector<Read> reads;
    const char* progress;  // received@rate of each report before the last
};

const PacingCase kPacingCases[] = {
    {"the first report waits 500 ms from the response", {{499, 1000}, {500, 1000}}, "2000@4000"},
    {"then 500 ms from the report before", {{500, 1000}, {999, 1000}, {1000, 1000}}, "1000@2000 3000@4000"},
    {"a long gap gives one report", {{1250, 500}, {1300, 500}}, "500@400"},
    {"quick reads give none", {{100, 1}, {200, 1}, {300, 1}, {499, 1}}, ""},
};

TEST(CatalogueBridge, ReportsProgressAtMostEvery500Ms) {
    Catalogue page;
    for (const auto& c : kPacingCases) {
        page.install(c.reads);
        EXPECT_EQ(page.progress(), c.progress) << c.name;
        EXPECT_EQ(page.outcome(), "installed") << c.name;
    }
}

struct FlushCase {
    const char* name;
    std::vector<Read> reads;
    const char* commands;
};

const FlushCase kFlushCases[] = {
    {"2 MiB in one read goes before the next read",
     {{0, kFlush}, {0, 1}},
     "begin read chunk 2097152 read read chunk 1 install"},
    {"one byte short waits for the next read",
     {{0, kFlush - 1}, {0, 1}, {0, 5}},
     "begin read read chunk 2097152 read read chunk 5 install"},
    {"a chunk carries whole reads",
     {{0, 2000000}, {0, 200000}, {0, 3}},
     "begin read read chunk 2200000 read read chunk 3 install"},
    {"a body that ends at a flush sends no further chunk",
     {{0, 1500000}, {0, 597152}},
     "begin read read chunk 2097152 read install"},
    {"an empty body sends none", {}, "begin read install"},
};

TEST(CatalogueBridge, PushesTheBodyInChunksOf2MiB) {
    Catalogue page;
    for (const auto& c : kFlushCases) {
        page.install(c.reads);
        EXPECT_EQ(page.commands(), c.commands) << c.name;
    }
}

struct ToleranceCase {
    long size;
    const char* outcome;
};

// The body is 10,000 bytes.
const ToleranceCase kToleranceCases[] = {
    {10000 + 4096, "installed"},
    {10000 - 4096, "installed"},
    {10000 + 4097, "failed: size differs from the catalogue"},
    {10000 - 4097, "failed: size differs from the catalogue"},
    {0, "installed"},
};

TEST(CatalogueBridge, AcceptsA4096ByteDifferenceFromTheCatalogueSize) {
    Catalogue page;
    for (const auto& c : kToleranceCases) {
        page.install({{0, 10000}}, "{size: " + std::to_string(c.size) + "}");
        EXPECT_EQ(page.outcome(), c.outcome) << c.size;
    }
}

struct FinalAddressCase {
    std::string final_address;  // where the fetch ended (its response's address)
    const char* commands;
    const char* outcome;
};

TEST(CatalogueBridge, TakesBytesOnlyFromAnAddressThatPassesTheTest) {
    const std::string d(velmo::platform_domain());
    const char* refused = "failed: not a Velmo address";
    const FinalAddressCase cases[] = {
        {"https://dl." + d + "/p.deb", "begin read read chunk 10 install", "installed"},
        {"https://dl." + d + "/elsewhere/p.deb", "begin read read chunk 10 install", "installed"},
        {"https://a.b." + d + "/p.deb", "begin read read chunk 10 install", "installed"},
        {"https://dl." + d + ":8443/p.deb", "cancel", refused},
        {"http://dl." + d + "/p.deb", "cancel", refused},
        {"https://127.0.0.1/p.deb", "cancel", refused},
        {"https://not" + d + "/p.deb", "cancel", refused},
        {"https://" + d + ".example/p.deb", "cancel", refused},
        {"about:blank", "cancel", refused},
        {"", "cancel", refused},
    };
    Catalogue page;
    for (const auto& c : cases) {
        page.run("finalUrl = " + velmo::quote_js(c.final_address));
        page.install({{0, 10}});
        EXPECT_EQ(page.commands(), c.commands) << c.final_address;
        EXPECT_EQ(page.outcome(), c.outcome) << c.final_address;
    }
}

}  // namespace
