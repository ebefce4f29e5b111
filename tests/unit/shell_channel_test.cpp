// The pure parts of the invoke channel: key, message reading, answers, page script names.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "shell/detail/channel.hpp"

namespace {

using wsh::detail::MessageFault;

// Has the shape make_channel_key() produces, 32 lowercase hex digits, but is fixed so that the
// messages below can be written out by hand.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// Four keys in a set must stay four: a generator that repeated itself would leave fewer entries.
// Making a key can fail, so the result is asserted before it is dereferenced.
TEST(ShellChannel, KeysAreFreshHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        auto key = wsh::detail::make_channel_key();
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->size(), 32u);
        EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*key);
    }
    EXPECT_EQ(seen.size(), 4u);
}

// The comparison is exact in length and case. The wrong keys cover a prefix of 31 digits, one
// digit too many, a change in the first digit and the same digits in upper case.
TEST(ShellChannel, KeyMatchesOnlyItself) {
    const std::pair<std::string, bool> cases[] = {
        {kKey, true},
        {"", false},
        {kKey.substr(0, 31), false},
        {kKey + "0", false},
        {"1123456789abcdef0123456789abcdef", false},
        {"0123456789ABCDEF0123456789ABCDEF", false},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(wsh::detail::key_matches(kKey, given), expected) << given;
    // An empty stored key matches nothing, not even an empty key, so a channel without a key lets
    // no message through.
    EXPECT_FALSE(wsh::detail::key_matches("", ""));
}

// A message as the page script builds it: key, kind, command length in UTF-16 units, ':', ...
std::string message(const std::string& key, char kind, std::size_t units, const std::string& command,
                    const std::string& body) {
    // The unit count comes from the caller instead of being measured, which lets a row claim a
    // wrong length. With kind 'j', 3 units, "cmd" and "{}", the text after the key is "j3:cmd{}".
    return key + kind + std::to_string(units) + ":" + command + body;
}

// Two faults are told apart by how far reading gets. If the key, the kind or the length field
// cannot be read, the answer is WrongKey; once the head is fine but the command does not fit the
// text, it is Malformed. The body is handed on unread, so "AQID" arrives as those four letters.
TEST(ShellChannel, ReadingMessages) {
    struct Case {
        const char* name;
        std::string text;
        // Nothing here means the message must be read; then command, body and kind are compared
        // instead.
        std::optional<MessageFault> fault;
        std::string command, body;
        // Placed last with a default, so that only the rows with kind 'b' have to spell it out.
        char kind = 'j';
    };
    // The explicit length keeps the NUL and the letter after it; built from the bare literal, the
    // string would end after "a".
    const std::string nul("a\0b", 3);
    // The length field is what separates command from body, which is why "a:1|b2" with 6 units may
    // contain a colon and digits. In the non-ASCII row 1 + 2 + 1 units make 4, covering 2 + 4 + 1
    // bytes. Eleven length digits are refused although their value is just 3, and one unit of a
    // two-unit character leaves no valid place to cut.
    const Case cases[] = {
        {"json args", message(kKey, 'j', 3, "cmd", R"({"a":1})"), std::nullopt, "cmd", R"({"a":1})"},
        {"bytes args", message(kKey, 'b', 3, "cmd", "AQID"), std::nullopt, "cmd", "AQID", 'b'},
        {"empty body", message(kKey, 'b', 3, "cmd", ""), std::nullopt, "cmd", "", 'b'},
        {"empty command", message(kKey, 'j', 0, "", "{}"), std::nullopt, "", "{}"},
        {"command with ':' and digits", message(kKey, 'j', 6, "a:1|b2", "{}"), std::nullopt, "a:1|b2", "{}"},
        {"command with a NUL", message(kKey, 'j', 3, nul, "{}"), std::nullopt, nul, "{}"},
        // é is one unit in two bytes, 😀 two units in four bytes.
        {"command beyond ASCII", message(kKey, 'j', 4, "\xc3\xa9\xf0\x9f\x98\x80x", "[1]"), std::nullopt,
         "\xc3\xa9\xf0\x9f\x98\x80x", "[1]"},
        {"wrong key", message("0123456789abcdef0123456789abcdeX", 'j', 3, "cmd", "{}"),
         MessageFault::WrongKey, "", ""},
        {"short key", "0123456789abcdefj3:cmd{}", MessageFault::WrongKey, "", ""},
        {"no head at all", "plugin:app|name", MessageFault::WrongKey, "", ""},
        {"empty", "", MessageFault::WrongKey, "", ""},
        {"unknown kind", message(kKey, 'x', 3, "cmd", "{}"), MessageFault::WrongKey, "", ""},
        {"no length", kKey + "j:cmd{}", MessageFault::WrongKey, "", ""},
        {"too many digits", kKey + "j00000000003:cmd{}", MessageFault::WrongKey, "", ""},
        {"command longer than the text", message(kKey, 'j', 9, "cmd", ""), MessageFault::Malformed, "", ""},
        {"length cutting a character in two", message(kKey, 'j', 1, "\xf0\x9f\x98\x80", ""),
         MessageFault::Malformed, "", ""},
    };
    for (const auto& c : cases) {
        auto call = wsh::detail::read_message(kKey, c.text);
        if (c.fault) {
            // Asserted first, since error() may be read only from a result that failed.
            ASSERT_FALSE(call.has_value()) << c.name;
            EXPECT_EQ(call.error(), *c.fault) << c.name;
        } else {
            ASSERT_TRUE(call.has_value()) << c.name;
            EXPECT_EQ(call->command, c.command) << c.name;
            EXPECT_EQ(call->body, c.body) << c.name;
            EXPECT_EQ(call->kind, c.kind) << c.name;
        }
    }
}

// read_args() turns a body into a payload by its kind: 'b' is base64 and gives bytes, 'j' is JSON
// text and gives a JSON value. In "AQID/w==" the first four letters hold 1, 2, 3 and "/w==" holds
// the single byte 255.
TEST(ShellChannel, ArgumentsAreReadOnlyAsAsked) {
    auto bytes = wsh::detail::read_args('b', "AQID/w==");
    ASSERT_TRUE(bytes && bytes->is_bytes());
    EXPECT_EQ(*bytes->bytes(), (wsh::Bytes{1, 2, 3, 255}));
    auto json = wsh::detail::read_args('j', "[1,2]");
    ASSERT_TRUE(json && json->json());
    EXPECT_EQ(*json->json(), wsh::Json::parse("[1,2]"));
    using wsh::detail::ArgsFault;
    // Unquoted object keys are not JSON, and '*' is not in the base64 alphabet; both kinds report
    // the same fault.
    EXPECT_EQ(wsh::detail::read_args('j', "{a:1}").error(), ArgsFault::Malformed);
    EXPECT_EQ(wsh::detail::read_args('b', "A*==").error(), ArgsFault::Malformed);
    const std::size_t limit = wsh::detail::kMaxJsonDepth;
    // One bracket pair more than allowed. The text is valid JSON otherwise, so depth is the only
    // thing that can refuse it.
    const std::string deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
    EXPECT_EQ(wsh::detail::read_args('j', deep).error(), ArgsFault::TooDeep);
    EXPECT_EQ(wsh::detail::too_deep_text("x"), "invalid args for command `x`: nested deeper than 512 levels");
}

// nested_deeper_than() scans the text without parsing it, so the samples need not be valid JSON.
// What counts is the greatest depth reached, not the number of brackets: "[[],[],[[]],[]]" opens
// six but is three deep.
TEST(ShellChannel, NestingIsCountedOutsideStrings) {
    // Alternates arrays and objects so that both bracket kinds count. Depth 3 gives [{"k":[]}],
    // with even positions as arrays and odd ones as objects.
    const auto nest = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
        // Closes in reverse order. The test comes before the decrement, so the unsigned index
        // stops at zero instead of running on after a wrap.
        for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
        return text;
    };
    // All rows use a limit of 4, and exactly 4 is still allowed. In the last row five closers keep
    // the depth at zero, so the five openers after them reach 5; a count that went negative would
    // end at 0 and miss it.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"1", false},
        {nest(4), false},
        {nest(5), true},
        {"[[],[],[[]],[]]", false},
        {"[[[[[]]]]]", true},
        // Brackets in strings are text, escaped quotes do not end them, escaped backslashes do.
        {R"(["[[[[[[[[", "{{{{{{"])", false},
        {R"(["\"[[[[[["])", false},
        {R"(["\\", [[[[[]]]]]])", true},
        {R"(["\\\"[[[[[["])", false},
        {R"({"[[[[[[": 1})", false},
        // An unterminated string ends the count; the parser refuses the text afterwards.
        {R"(["[[[[[[)", false},
        // Closing more than was opened does not earn depth back.
        {"]]]]][[[[[", true},
    };
    for (const auto& [text, deeper] : cases)
        EXPECT_EQ(wsh::detail::nested_deeper_than(text, 4), deeper) << text;
    // Exactly the permitted depth passes; one more is refused in the test above.
    EXPECT_FALSE(
        wsh::detail::nested_deeper_than(nest(wsh::detail::kMaxJsonDepth), wsh::detail::kMaxJsonDepth));
}

// utf8_units_prefix() answers how many bytes the first n UTF-16 units take up, which is what
// read_message() needs to cut a command whose length was counted in JavaScript. Here 1 + 1 + 1 + 2
// units cover 1 + 2 + 3 + 4 bytes, so three units are 6 bytes and five are 10.
TEST(ShellChannel, UnitsPrefix) {
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
    EXPECT_EQ(wsh::detail::utf8_units_prefix(text, 0), 0u);
    EXPECT_EQ(wsh::detail::utf8_units_prefix(text, 1), 1u);
    EXPECT_EQ(wsh::detail::utf8_units_prefix(text, 2), 3u);
    EXPECT_EQ(wsh::detail::utf8_units_prefix(text, 3), 6u);
    EXPECT_EQ(wsh::detail::utf8_units_prefix(text, 4), std::nullopt);  // inside the pair
    EXPECT_EQ(wsh::detail::utf8_units_prefix(text, 5), 10u);
    // The text has only five units, so asking for a sixth gives nothing instead of the whole
    // length.
    EXPECT_EQ(wsh::detail::utf8_units_prefix(text, 6), std::nullopt);
    EXPECT_EQ(wsh::detail::utf8_units_prefix("\xe2\x82", 1), std::nullopt);  // cut short
}

// note() returns true while a dropped message may still have its own log line, and false once it
// is merely counted. take_unlogged() hands out that count and sets it back to zero.
TEST(ShellChannel, DroppedMessagesGetAFewLinesThenACount) {
    wsh::detail::DropCounter counter;
    for (std::size_t i = 0; i < wsh::detail::DropCounter::kLinesOfTheirOwn; ++i) EXPECT_TRUE(counter.note());
    EXPECT_EQ(counter.take_unlogged(), 0u);
    for (int i = 0; i < 3000; ++i) EXPECT_FALSE(counter.note());
    EXPECT_EQ(counter.take_unlogged(), 3000u);
    EXPECT_EQ(counter.take_unlogged(), 0u);
    // Taking the count does not renew the first allowance: the next message is counted again and
    // gets no line.
    EXPECT_FALSE(counter.note());
    EXPECT_EQ(counter.take_unlogged(), 1u);
}

TEST(ShellChannel, Base64IsStrict) {
    // The length must be a multiple of four with padding only at the end. Blanks and the URL-safe
    // letters '-' and '_' are refused as well. "+/+/" is the bits 111110 111111 111110 111111,
    // regrouped into 0xfb, 0xff, 0xbf.
    const std::pair<const char*, std::optional<wsh::Bytes>> cases[] = {
        {"", wsh::Bytes{}},         {"AA==", wsh::Bytes{0}},
        {"AAA=", wsh::Bytes{0, 0}}, {"+/+/", wsh::Bytes{0xfb, 0xff, 0xbf}},
        {"AA=", std::nullopt},      {"A===", std::nullopt},
        {"=AAA", std::nullopt},     {"AA=A", std::nullopt},
        {"AA AA", std::nullopt},    {"AA-_", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(wsh::detail::decode_base64(text), bytes) << text;
}

// A success carries its body as JSON under "v", while a failure carries plain text as a string
// under "e". The results are parsed before comparison, so key order and spacing do not matter.
TEST(ShellChannel, AnswersAreJsonTheScriptCanRead) {
    EXPECT_EQ(wsh::Json::parse(wsh::detail::answer_json(true, R"({"a":[1]})")),
              wsh::Json::parse(R"({"ok":true,"v":{"a":[1]}})"));
    // Quotes, a line break and a trailing backslash would each break the answer if the text were
    // pasted in unescaped.
    const std::string text = "Command \"x\"\n not found \\";
    const auto parsed = wsh::Json::parse(wsh::detail::answer_json(false, text));
    EXPECT_EQ(parsed.at("ok"), false);
    EXPECT_EQ(parsed.at("e"), text);
    // A text that is not UTF-8 must not keep the page waiting.
    EXPECT_NO_THROW(wsh::Json::parse(wsh::detail::answer_json(false, "bad \xc3")));
}

TEST(ShellChannel, PlaceholdersAreFilledEverywhereOnce) {
    // The third name contains a placeholder itself. It has to survive in the output, which shows
    // that inserted text is not searched again; the unknown {{OTHER}} also stays as it stands.
    const wsh::detail::ScriptNames names{"__API__", "__INT__", "k{{KEY}}", "h"};
    EXPECT_EQ(
        wsh::detail::fill_placeholders("{{API}}/{{INTERNALS}}/{{KEY}}/{{HANDLER}}/{{API}}/{{OTHER}}", names),
        "__API__/__INT__/k{{KEY}}/h/__API__/{{OTHER}}");
}

TEST(ShellChannel, GlobalNames) {
    // ASCII letters, digits, '_' and '$' appear in the accepted names, and a digit may not come
    // first. Quotes, blanks and hyphens are refused.
    const std::pair<const char*, bool> cases[] = {
        {"__SHELL__", true}, {"$api", true}, {"a1", true},   {"", false},
        {"1a", false},       {"a-b", false}, {"a'b", false}, {"a b", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(wsh::detail::valid_global_name(name), valid) << name;
}

// Arrays as the reply context receives them; the texts go into the nulls the JSON text left.
TEST(ShellChannel, LiftedTextsFillOnlyTheirOwnPlaces) {
    // A real JavaScriptCore context, since the function under test takes an engine array and not
    // JSON text.
    JSCContext* context = jsc_context_new();
    // The loop runs to the limit inclusive, so it writes kMaxLiftedTexts + 1 pairs of key and text
    // after the message.
    const std::string many = [] {
        std::string js = "['m'";
        for (std::size_t i = 0; i <= wsh::detail::kMaxLiftedTexts; ++i) js += ", 'k', 'x'";
        return js + "]";
    }();
    struct Case {
        const char* name;
        // Evaluated by the engine, so the doubled backslashes reach JavaScript as escapes. That is
        // how a NUL gets into a text although the source itself is passed as a C string.
        std::string array;  // JavaScript
        wsh::Json args;
        std::optional<wsh::Json> filled;  // nothing: refused
    };
    // An array is the message first, then pairs of key and text. A pair is accepted only when the
    // arguments are an object in which that key already exists and holds null. The "any character"
    // row expects nine bytes: 2 + 1 + 4 for the three escapes, then a quote and a backslash.
    const Case cases[] = {
        {"one text",
         "['m', 'data', 'abc']",
         {{"data", nullptr}, {"n", 1}},
         wsh::Json{{"data", "abc"}, {"n", 1}}},
        {"two texts",
         "['m', 'a', 'x', 'b', 'y']",
         {{"a", nullptr}, {"b", nullptr}},
         wsh::Json{{"a", "x"}, {"b", "y"}}},
        {"any character",
         "['m', 'd', '\\u062f\\u0000\\u{1F600}\"\\\\']",
         {{"d", nullptr}},
         wsh::Json{{"d", std::string("\xd8\xaf\0\xf0\x9f\x98\x80\"\\", 9)}}},
        {"no place for it", "['m', 'other', 'x']", {{"data", nullptr}}, std::nullopt},
        {"place not null", "['m', 'data', 'x']", {{"data", "y"}}, std::nullopt},
        {"key without text", "['m', 'data']", {{"data", nullptr}}, std::nullopt},
        {"message alone", "['m']", {{"data", nullptr}}, std::nullopt},
        {"key not a text", "['m', 1, 'x']", {{"1", nullptr}}, std::nullopt},
        {"text not a text", "['m', 'data', 5]", {{"data", nullptr}}, std::nullopt},
        // A lone surrogate has no UTF-8 form: JavaScriptCore hands the text over empty.
        {"lone surrogate", "['m', 'data', '\\uD800']", {{"data", nullptr}}, std::nullopt},
        {"empty text", "['m', 'data', '']", {{"data", nullptr}}, std::nullopt},
        {"arguments not an object", "['m', 'data', 'x']", wsh::Json::array({nullptr}), std::nullopt},
        {"too many texts", many, {{"k", nullptr}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The evaluated value is owned by the caller, so each round gives it back; -1 tells the
        // engine to measure the source itself.
        JSCValue* array = jsc_context_evaluate(context, c.array.c_str(), -1);
        ASSERT_TRUE(jsc_value_is_array(array)) << c.name;
        wsh::Payload args;
        args.value = c.args;
        const bool put = wsh::detail::put_lifted_texts(array, args);
        EXPECT_EQ(put, c.filled.has_value()) << c.name;
        // The arguments are compared only after success; what a refusal leaves in them is not
        // pinned down here.
        if (put && c.filled) {
            EXPECT_EQ(*args.json(), *c.filled) << c.name;
        }
        g_object_unref(array);
    }
    // A payload of bytes has no JSON value in which a null could wait, so the texts are refused.
    wsh::Payload bytes;
    bytes.value = wsh::Bytes{1, 2};
    JSCValue* array = jsc_context_evaluate(context, "['m', 'data', 'x']", -1);
    EXPECT_FALSE(wsh::detail::put_lifted_texts(array, bytes));
    g_object_unref(array);
    g_object_unref(context);
}

}  // namespace
