/*
 * Checks the rules a shared sign-in record must meet, for both ways of getting one:
 * SharedRecord::create from a user id and a token, and parse_record from JSON text. Both yield a
 * value that tests false when the input is refused, and the output of to_json goes back through
 * parse_record to tie the two together. The token character rule and the clock conversion also
 * have tests of their own, so a fault there can be told from one in the record.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared-signin/src/record.hpp"
#include "tests/signin/record_cases.hpp"

namespace velmo::signin {
namespace {

using testing::kToken;

TEST(SharedRecordCreate, AppliesTheByteRules) {
    struct Case {
        const char* name;
        std::string user_id, token;
        bool ok;
    };
    // Lengths count bytes: 1 to 64 for the user id, 16 to 4096 for the token. The tokens with a
    // forbidden character are 17 bytes long, so only the character can get them refused.
    const Case cases[] = {
        {"shortest", "a", kToken, true},
        {"user id of 64 bytes", std::string(64, 'u'), kToken, true},
        {"user id of 65 bytes", std::string(65, 'u'), kToken, false},
        {"empty user id", "", kToken, false},
        {"user id with underscore and dash", "A_z-09", kToken, true},
        {"user id with dot", "a.b", kToken, false},
        {"user id with a non-ASCII letter", "caf\xC3\xA9", kToken, false},
        {"user id with plus", "a+b", kToken, false},
        {"token of 4096 bytes", "u", std::string(4096, 't'), true},
        {"token of 4097 bytes", "u", std::string(4097, 't'), false},
        {"token of 15 bytes", "u", std::string(15, 't'), false},
        {"token with every extra sign", "u", "Az09+-./=_~xxxxxxx", true},
        {"token with space", "u", "abcdefgh ijklmnop", false},
        {"token with percent", "u", "abcdefgh%ijklmnop", false},
        {"token with line feed", "u", "abcdefgh\nijklmnop", false},
        {"token with a two-byte character", "u", "abcdefghijklmno\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = SharedRecord::create(c.user_id, c.token);
        ASSERT_EQ(record.has_value(), c.ok);
        if (!record) continue;
        EXPECT_EQ(record->v(), 1);
        EXPECT_EQ(record->user_id(), c.user_id);
        // On failure EXPECT_TRUE prints the expression, not the token itself, as EXPECT_EQ would.
        EXPECT_TRUE(record->refresh_token() == c.token);
        EXPECT_GT(record->updated_at(), 0);
    }
}

TEST(SharedRecordJson, IsCompactInTheFixedKeyOrder) {
    // The keys arrive in the reverse of the order written out, and the negative time must survive
    // as it is.
    auto record =
        parse_record(R"({"updated_at":-5,"refresh_token":"abcdefghijklmnop","user_id":"u_1","v":1})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->to_json(),
              R"({"v":1,"user_id":"u_1","refresh_token":"abcdefghijklmnop","updated_at":-5})");
    // What we write, we read back unchanged.
    EXPECT_EQ(parse_record(record->to_json()), record);

    // create sets the time itself, so the expected text has to take it from the record.
    auto fresh = SharedRecord::create("u", kToken);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->to_json(), R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":)" +
                                    std::to_string(fresh->updated_at()) + "}");
}

TEST(SharedRecordReader, TakesStoredTextsByTheReaderRules) {
    for (const auto& c : testing::stored_cases()) {
        SCOPED_TRACE(c.name);
        auto record = parse_record(c.text);
        ASSERT_EQ(record.has_value(), c.accepted);
        if (!record) continue;
        EXPECT_EQ(record->user_id(), c.user_id);
        EXPECT_EQ(record->updated_at(), c.updated_at);
        EXPECT_EQ(record->v(), 1);
    }
}

TEST(TokenCharset, IsAByteRule) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The rule looks at characters only: the empty text passes here, though create refuses a token
    // that short.
    const Case cases[] = {
        {"", true},     {"AZaz09+-./=_~", true}, {"a b", false},      {"a%b", false},
        {"a,b", false}, {"a\x7F", false},        {"\xC3\xA9", false}, {"a:b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(is_token_charset(c.text), c.ok);
    }
    // The explicit length keeps the zero byte in the string; without it the text would end after
    // "a" and pass.
    EXPECT_FALSE(is_token_charset(std::string("a\0b", 3)));
}

TEST(NowMs, ConvertsTheClockAndClampsBeforeTheEpoch) {
    EXPECT_EQ(epoch_ms(0, 0), 0);
    // Nanoseconds are cut, not rounded: 1000 ms + 999 ms.
    EXPECT_EQ(epoch_ms(1, 999'999'999), 1999);
    EXPECT_EQ(epoch_ms(1'700'000'000, 123'456'789), 1'700'000'000'123);
    // This is -1000 ms + 500 ms = -500 ms, which is clamped to 0.
    EXPECT_EQ(epoch_ms(-1, 500'000'000), 0);
    EXPECT_EQ(epoch_ms(-86400, 0), 0);
    // A value in seconds, near 1.7 billion, would fall far below this bound.
    EXPECT_GT(now_ms(), 1'600'000'000'000);
}

}  // namespace
}  // namespace velmo::signin
