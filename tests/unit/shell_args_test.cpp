// Reading named call arguments: the kinds and the exact failure texts pages receive.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "wsh/args.hpp"

namespace {

using wsh::Invoke;
using wsh::Json;

enum class Kind { Text, OptText, OptF64, OptF32, OptCount };

// One read, rendered as "value <json>", "none" or "error <text>".
template <class T>
std::string render(const wsh::Result<T>& read) {
    if (!read) return "error " + read.error();
    return "value " + Json(*read).dump();
}

template <class T>
std::string render(const wsh::Result<std::optional<T>>& read) {
    if (!read) return "error " + read.error();
    if (!*read) return "none";
    return "value " + Json(**read).dump();
}

std::string read(Kind kind, const Invoke& call, const char* key) {
    switch (kind) {
        case Kind::Text:
            return render(wsh::args::text(call, key));
        case Kind::OptText:
            return render(wsh::args::opt_text(call, key));
        case Kind::OptF64:
            return render(wsh::args::opt_f64(call, key));
        case Kind::OptF32:
            return render(wsh::args::opt_f32(call, key));
        case Kind::OptCount:
            return render(wsh::args::opt_count(call, key));
    }
    return "";
}

Invoke json_call(const std::string& args) {
    Invoke call;
    call.command = "demo_cmd";
    call.args.value = Json::parse(args);
    return call;
}

Invoke bytes_call() {
    Invoke call;
    call.command = "demo_cmd";
    call.args.value = wsh::Bytes{1, 2, 3};
    return call;
}

std::string mismatch(const char* key, const char* library_text) {
    return std::string("error invalid args `") + key + "` for command `demo_cmd`: " + library_text;
}

const std::string kMissingK =
    "error invalid args `k` for command `demo_cmd`: command demo_cmd missing required key k";
const std::string kBytesK =
    "error invalid args `k` for command `demo_cmd`: command demo_cmd expected a value for key k but the IPC "
    "call "
    "used a bytes payload";

TEST(Args, FailureText) {
    EXPECT_EQ(wsh::args::failure("text", "tts_speak", "command tts_speak missing required key text"),
              "invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
}

TEST(Args, KindsAndTexts) {
    struct Row {
        Kind kind;
        const char* args;
        std::string expected;
    };
    const std::vector<Row> rows = {
        // text
        {Kind::Text, R"({"k": "hi"})", R"(value "hi")"},
        {Kind::Text, R"({"k": ""})", R"(value "")"},
        {Kind::Text, R"({})", kMissingK},
        {Kind::Text, R"({"other": "hi"})", kMissingK},
        {Kind::Text, R"(["hi"])", kMissingK},
        {Kind::Text, R"("hi")", kMissingK},
        {Kind::Text, R"(null)", kMissingK},
        {Kind::Text, R"({"k": null})",
         mismatch("k", "[json.exception.type_error.302] type must be string, but is null")},
        {Kind::Text, R"({"k": 5})",
         mismatch("k", "[json.exception.type_error.302] type must be string, but is number")},
        {Kind::Text, R"({"k": ["hi"]})",
         mismatch("k", "[json.exception.type_error.302] type must be string, but is array")},
        {Kind::Text, R"({"K": "hi"})", kMissingK},
        // optional text
        {Kind::OptText, R"({"k": "fa-IR"})", R"(value "fa-IR")"},
        {Kind::OptText, R"({"k": null})", "none"},
        {Kind::OptText, R"({})", "none"},
        {Kind::OptText, R"([1, 2])", "none"},
        {Kind::OptText, R"({"k": true})",
         mismatch("k", "[json.exception.type_error.302] type must be string, but is boolean")},
        {Kind::OptText, R"({"k": {}})",
         mismatch("k", "[json.exception.type_error.302] type must be string, but is object")},
        // optional 64-bit number
        {Kind::OptF64, R"({"k": 640})", "value 640.0"},
        {Kind::OptF64, R"({"k": -2.5})", "value -2.5"},
        {Kind::OptF64, R"({"k": null})", "none"},
        {Kind::OptF64, R"({})", "none"},
        {Kind::OptF64, R"({"k": "640"})",
         mismatch("k", "[json.exception.type_error.302] type must be number, but is string")},
        {Kind::OptF64, R"({"k": true})",
         mismatch("k", "[json.exception.type_error.302] type must be number, but is boolean")},
        // optional 32-bit number
        {Kind::OptF32, R"({"k": 0.5})", "value 0.5"},
        {Kind::OptF32, R"({"k": 2})", "value 2.0"},
        {Kind::OptF32, R"({"k": null})", "none"},
        {Kind::OptF32, R"({"k": "fast"})",
         mismatch("k", "[json.exception.type_error.302] type must be number, but is string")},
        // optional count
        {Kind::OptCount, R"({"k": 0})", "value 0"},
        {Kind::OptCount, R"({"k": 1048576})", "value 1048576"},
        {Kind::OptCount, R"({"k": 18446744073709551615})", "value 18446744073709551615"},
        {Kind::OptCount, R"({"k": null})", "none"},
        {Kind::OptCount, R"({})", "none"},
        {Kind::OptCount, R"({"k": -1})",
         mismatch("k", "[json.exception.type_error.302] type must be unsigned integer, but is number")},
        {Kind::OptCount, R"({"k": 2.5})",
         mismatch("k", "[json.exception.type_error.302] type must be unsigned integer, but is number")},
        {Kind::OptCount, R"({"k": 3.0})",
         mismatch("k", "[json.exception.type_error.302] type must be unsigned integer, but is number")},
        {Kind::OptCount, R"({"k": 18446744073709551616})",
         mismatch("k", "[json.exception.type_error.302] type must be unsigned integer, but is number")},
        {Kind::OptCount, R"({"k": "3"})",
         mismatch("k", "[json.exception.type_error.302] type must be unsigned integer, but is string")},
        {Kind::OptCount, R"({"k": false})",
         mismatch("k", "[json.exception.type_error.302] type must be unsigned integer, but is boolean")},
    };
    for (const auto& row : rows) {
        auto call = json_call(row.args);
        EXPECT_EQ(read(row.kind, call, "k"), row.expected) << "args " << row.args;
    }
}

TEST(Args, BytesPayloadFailsEveryKindOptionalOnesIncluded) {
    const auto call = bytes_call();
    for (Kind kind : {Kind::Text, Kind::OptText, Kind::OptF64, Kind::OptF32, Kind::OptCount})
        EXPECT_EQ(read(kind, call, "k"), kBytesK);
}

// The facilities' whole numbers go by value, as scripts hold numbers: 3.0 is 3. The application
// commands' count (above) takes only JSON integers.
TEST(Args, WholeNumbersByValue) {
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> rows = {
        {"3", 3},
        {"3.0", 3},
        {"-7", -7},
        {"0", 0},
        {"2.5", std::nullopt},
        {"9e18", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"18446744073709551615", std::nullopt},
        {"\"3\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, want] : rows) EXPECT_EQ(wsh::args::whole(Json::parse(text)), want) << text;
    // The count kind refuses what the facilities take.
    EXPECT_FALSE(wsh::args::opt_count(json_call(R"({"k": 3.0})"), "k"));
}

TEST(Args, LookupFindsKeysOfAnObjectOnly) {
    EXPECT_EQ(*wsh::args::lookup(json_call(R"({"k": 1})"), "k"), Json(1));
    EXPECT_EQ(wsh::args::lookup(json_call(R"({"k": 1})"), "K"), nullptr);
    EXPECT_EQ(wsh::args::lookup(json_call(R"([["k", 1]])"), "k"), nullptr);
    EXPECT_EQ(wsh::args::lookup(bytes_call(), "k"), nullptr);
    EXPECT_EQ(wsh::args::missing("plugin:menu|new", "kind"),
              "command plugin:menu|new missing required key kind");
}

TEST(Args, F32OutOfRangeBecomesInfinite) {
    auto call = json_call(R"({"big": 1e300, "small": -1e300})");
    auto big = wsh::args::opt_f32(call, "big");
    auto small = wsh::args::opt_f32(call, "small");
    ASSERT_TRUE(big && *big);
    ASSERT_TRUE(small && *small);
    EXPECT_EQ(**big, std::numeric_limits<float>::infinity());
    EXPECT_EQ(**small, -std::numeric_limits<float>::infinity());
}

}  // namespace
