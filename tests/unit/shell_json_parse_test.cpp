// The fast JSON parse of call arguments against the library's own parser: the same values, the
// same number kinds, the same refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "shell/detail/json_parse.hpp"

namespace {

using wsh::Json;

// Equal including the kind of each number and the sign of a zero.
bool same(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::array:
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same(a[i], b[i])) return false;
            return true;
        case Json::value_t::object:
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it) {
                const auto other = b.find(it.key());
                if (other == b.end() || !same(*it, *other)) return false;
            }
            return true;
        case Json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return std::signbit(x) == std::signbit(y) && (x == y || (std::isnan(x) && std::isnan(y)));
        }
        default:
            return a == b;
    }
}

void expect_as_reference(const std::string& text) {
    const Json reference = Json::parse(text, nullptr, false);
    const auto fast = wsh::detail::parse_json(text);
    if (reference.is_discarded()) {
        EXPECT_FALSE(fast.has_value()) << "accepted what the reference refuses: " << text;
        return;
    }
    ASSERT_TRUE(fast.has_value()) << "refused what the reference accepts: " << text;
    EXPECT_TRUE(same(*fast, reference)) << text << ": " << fast->dump() << " vs " << reference.dump();
}

TEST(ShellJsonParse, AgreesWithTheReferenceParser) {
    const std::vector<std::string> cases = {
        // Plain values and containers.
        "null",
        "true",
        "false",
        "0",
        "\"\"",
        "[]",
        "{}",
        " [1, 2.5, \"x\", null, true] ",
        R"({"data":"QUJD","n":3,"list":[{"a":[]},{"b":{}}]})",
        "\t[]\n\r",
        R"({"a":1,"a":2})",
        // Numbers: integer kinds, edges of 64 bits, past them, floats, zeros, exponents.
        "-0",
        "-0.0",
        "0.0",
        "-0e0",
        "[-0]",
        "7",
        "-7",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "123456789012345678901234567890",
        "-123456789012345678901234567890",
        "100000000000000000000",
        "9007199254740993",
        "1e5",
        "1E5",
        "1.5e+3",
        "2E-2",
        "1e-320",
        "1e-400",
        "-1e-400",
        "1e400",
        "-1e400",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "1e0000000000000000000001",
        "0.1000000000000000055511151231257827021181583404541015625",
        "01",
        "-00",
        "1.",
        ".5",
        "+1",
        "-",
        "1.0e",
        "[-]",
        "NaN",
        "Infinity",
        // Escapes and surrogates.
        R"("\u0000")",
        R"("\/")",
        R"("\"\\\b\f\n\r\t")",
        R"(["\u00e9"])",
        R"("\uD834\uDD1E")",
        R"("\ud800\udc00")",
        R"("\udbff\udfff")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800x")",
        R"("\ud800\u0041")",
        R"("\udc00\ud800")",
        R"("\x")",
        R"("\u12")",
        R"("\U0041")",
        // Raw bytes in strings: control characters, DEL, UTF-8 good and bad.
        std::string("\"a\x01"
                    "b\""),
        "\"\t\"",
        std::string("\"a\0b\"", 5),
        "\"\x7f\"",
        "\"\xc3\xa9\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xff\"",
        "\"\xc0\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xc3\"",
        // Structure.
        "",
        "   ",
        "[1,]",
        "[1]]",
        "[] x",
        "{\"a\" 1}",
        "{1:2}",
        "{a:1}",
        "\"abc",
        "tru",
        "\f[]",
        std::string("[1]\0", 4),
        "\xef\xbb\xbf[]",
        "[1] [2]",
        "[\"a\",]",
        "{\"a\":1,}",
        "[1 2]",
    };
    for (const auto& text : cases) expect_as_reference(text);
}

TEST(ShellJsonParse, AgreesOnLongAndDeepText) {
    std::string data(3 << 20, 'A');
    for (std::size_t i = 0; i < data.size(); i += 7) data[i] = "+/09az"[i % 6];
    expect_as_reference("{\"data\":\"" + data + "\"}");
    expect_as_reference("{\"data\":\"" + data + "\\u00e9\\n\"}");
    expect_as_reference("{\"data\":\"" + data);
    expect_as_reference("{\"data\":\"" + data + "\x01\"}");
    const auto nested = [](std::size_t depth, std::string_view inner) {
        std::string nest;
        for (std::size_t i = 0; i < depth; ++i) nest += i % 2 ? "{\"k\":" : "[";
        nest += inner;
        for (std::size_t i = depth; i-- > 0;) nest += i % 2 ? "}" : "]";
        return nest;
    };
    for (const std::size_t depth : {1u, 100u, 512u}) {
        expect_as_reference(nested(depth, "-0"));
        const std::string empty = nested(depth, "");
        expect_as_reference(empty);
        // A stray digit halfway through the brackets.
        const std::size_t half = empty.size() / 2;
        expect_as_reference(empty.substr(0, half) + "7" + empty.substr(half));
    }
}

}  // namespace
