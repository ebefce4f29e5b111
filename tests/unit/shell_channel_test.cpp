// The pure parts of the invoke channel: key, message reading, answers, page script names.
#include <gtest/gtest.h>

#include <set>

#include "shell/detail/channel.hpp"

namespace {

using wsh::detail::MessageFault;

const std::string kKey = "0123456789abcdef0123456789abcdef";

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
    EXPECT_FALSE(wsh::detail::key_matches("", ""));
}

TEST(ShellChannel, ReadingMessages) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* name;
        Opt key, command, json, base64;
        std::optional<MessageFault> fault;
    };
    const Case cases[] = {
        {"json args", kKey, "cmd", R"({"a":1})", std::nullopt, std::nullopt},
        {"bytes args", kKey, "cmd", std::nullopt, "AQID", std::nullopt},
        {"empty bytes", kKey, "cmd", std::nullopt, "", std::nullopt},
        {"wrong key", "nope", "cmd", "{}", std::nullopt, MessageFault::WrongKey},
        {"missing key", std::nullopt, "cmd", "{}", std::nullopt, MessageFault::WrongKey},
        {"wrong key wins over a bad body", "nope", std::nullopt, std::nullopt, std::nullopt,
         MessageFault::WrongKey},
        {"missing command", kKey, std::nullopt, "{}", std::nullopt, MessageFault::Malformed},
        {"no args at all", kKey, "cmd", std::nullopt, std::nullopt, MessageFault::Malformed},
        {"both kinds of args", kKey, "cmd", "{}", "AQID", MessageFault::Malformed},
        {"args that are not JSON", kKey, "cmd", "{a:1}", std::nullopt, MessageFault::Malformed},
        {"bytes that are not base64", kKey, "cmd", std::nullopt, "A*==", MessageFault::Malformed},
    };
    for (const auto& c : cases) {
        auto call = wsh::detail::read_call(kKey, c.key, c.command, c.json, c.base64);
        if (c.fault) {
            ASSERT_FALSE(call.has_value()) << c.name;
            EXPECT_EQ(call.error(), *c.fault) << c.name;
        } else {
            ASSERT_TRUE(call.has_value()) << c.name;
            EXPECT_EQ(call->command, *c.command) << c.name;
        }
    }
    auto bytes = wsh::detail::read_call(kKey, kKey, "cmd", std::nullopt, "AQID/w==");
    ASSERT_TRUE(bytes && bytes->args.is_bytes());
    EXPECT_EQ(*bytes->args.bytes(), (wsh::Bytes{1, 2, 3, 255}));
    auto json = wsh::detail::read_call(kKey, kKey, "cmd", "[1,2]", std::nullopt);
    ASSERT_TRUE(json && json->args.json());
    EXPECT_EQ(*json->args.json(), wsh::Json::parse("[1,2]"));
}

TEST(ShellChannel, Base64IsStrict) {
    const std::pair<const char*, std::optional<wsh::Bytes>> cases[] = {
        {"", wsh::Bytes{}},         {"AA==", wsh::Bytes{0}},
        {"AAA=", wsh::Bytes{0, 0}}, {"+/+/", wsh::Bytes{0xfb, 0xff, 0xbf}},
        {"AA=", std::nullopt},      {"A===", std::nullopt},
        {"=AAA", std::nullopt},     {"AA=A", std::nullopt},
        {"AA AA", std::nullopt},    {"AA-_", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(wsh::detail::decode_base64(text), bytes) << text;
}

TEST(ShellChannel, AnswersAreJsonTheScriptCanRead) {
    EXPECT_EQ(wsh::Json::parse(wsh::detail::answer_json(true, R"({"a":[1]})")),
              wsh::Json::parse(R"({"ok":true,"v":{"a":[1]}})"));
    const std::string text = "Command \"x\"\n not found \\";
    const auto parsed = wsh::Json::parse(wsh::detail::answer_json(false, text));
    EXPECT_EQ(parsed.at("ok"), false);
    EXPECT_EQ(parsed.at("e"), text);
    // A text that is not UTF-8 must not keep the page waiting.
    EXPECT_NO_THROW(wsh::Json::parse(wsh::detail::answer_json(false, "bad \xc3")));
}

TEST(ShellChannel, PlaceholdersAreFilledEverywhereOnce) {
    const wsh::detail::ScriptNames names{"__API__", "__INT__", "k{{KEY}}", "h"};
    EXPECT_EQ(
        wsh::detail::fill_placeholders("{{API}}/{{INTERNALS}}/{{KEY}}/{{HANDLER}}/{{API}}/{{OTHER}}", names),
        "__API__/__INT__/k{{KEY}}/h/__API__/{{OTHER}}");
}

TEST(ShellChannel, GlobalNames) {
    const std::pair<const char*, bool> cases[] = {
        {"__SHELL__", true}, {"$api", true}, {"a1", true},   {"", false},
        {"1a", false},       {"a-b", false}, {"a'b", false}, {"a b", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(wsh::detail::valid_global_name(name), valid) << name;
}

}  // namespace
