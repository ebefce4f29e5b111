// Stored texts and how the strict reader must take them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::signin::testing {

struct StoredCase {
    const char* name;
    std::string text;
    bool accepted;
    std::int64_t updated_at = 0;  // when accepted
    std::string user_id = "u-1";  // when accepted
};

inline const std::string kToken = "abcdefghijklmnop";  // 16 bytes

inline std::vector<StoredCase> stored_cases() {
    const std::string t = kToken;
    return {
        {"canonical", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":5})", true, 5},
        {"keys in another order", R"({"updated_at":7,"refresh_token":")" + t + R"(","v":1,"user_id":"u-1"})",
         true, 7},
        {"unknown keys with nested values",
         R"({"x":{"a":[1,{"b":null}]},"v":1,"y":[[],{}],"user_id":"u-1","z":1.5,"refresh_token":")" + t +
             R"(","w":"s","n":null,"updated_at":3})",
         true, 3},
        // Another application's record: whatever an unknown key holds is skipped, also values that
        // name no character or no double.
        {"unknown key holding a lone surrogate escape",
         R"({"x":"\ud800","v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", true},
        {"unknown key holding a lone low surrogate and a pair",
         R"({"x":["\udc00a","\ud83d\ude00","\ud800\u0041"],"v":1,"user_id":"u-1","refresh_token":")" + t +
             R"("})",
         true},
        {"unknown key holding numbers beyond a double",
         R"({"n":1e400,"m":[-1e400,123456789012345678901234567890],"v":1,"user_id":"u-1","refresh_token":")" +
             t + R"("})",
         true},
        {"unknown key whose name is a lone surrogate",
         R"({"\ud800":1,"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", true},
        {"unknown key holding a deep value",
         R"({"x":)" + std::string(500, '[') + std::string(500, ']') +
             R"(,"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})",
         true},
        {"unknown key holding a bad escape",
         R"({"x":"\q","v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"unknown key holding a short escape",
         R"({"x":"\u12","v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"unknown key holding a raw tab",
         "{\"x\":\"a\tb\",\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"" + t + "\"}", false},
        {"unknown key holding a number with a leading zero",
         R"({"x":01,"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"unknown key holding a number without digits after the point",
         R"({"x":1.,"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"unknown key holding an unclosed array",
         R"({"x":[1,"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"unknown key holding a bare word",
         R"({"x":nul,"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"user_id with a lone surrogate escape",
         R"({"v":1,"user_id":"u\ud800","refresh_token":")" + t + R"("})", false},
        {"v beyond a double", R"({"v":1e400,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"unknown key holding a known key name",
         R"({"x":{"v":2,"user_id":"bad.id"},"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", true},
        {"updated_at missing", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", true, 0},
        {"updated_at negative", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":-42})",
         true, -42},
        {"updated_at int64 min",
         R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":-9223372036854775808})", true,
         INT64_MIN},
        {"updated_at int64 max",
         R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":9223372036854775807})", true,
         INT64_MAX},
        {"updated_at past int64",
         R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":9223372036854775808})", false},
        {"updated_at fraction", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":5.0})",
         false},
        {"updated_at exponent", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":5e3})",
         false},
        {"updated_at null", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":null})",
         false},
        {"updated_at string", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":"5"})",
         false},
        {"user_id twice, equal", R"({"v":1,"user_id":"u-1","user_id":"u-1","refresh_token":")" + t + R"("})",
         false},
        {"v twice", R"({"v":1,"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"updated_at twice",
         R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"(","updated_at":1,"updated_at":1})", false},
        {"v missing", R"({"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"refresh_token missing", R"({"v":1,"user_id":"u-1"})", false},
        {"v 2", R"({"v":2,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"v 0", R"({"v":0,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"v 256", R"({"v":256,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"v fraction", R"({"v":1.0,"user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"v string", R"({"v":"1","user_id":"u-1","refresh_token":")" + t + R"("})", false},
        {"user_id number", R"({"v":1,"user_id":7,"refresh_token":")" + t + R"("})", false},
        {"user_id null", R"({"v":1,"user_id":null,"refresh_token":")" + t + R"("})", false},
        {"array of three", R"([1,"u-1",")" + t + R"("])", true, 0},
        {"array of four", R"([1,"u-1",")" + t + R"(",9])", true, 9},
        {"array of two", R"([1,"u-1"])", false},
        {"array of five", R"([1,"u-1",")" + t + R"(",9,0])", false},
        {"array with nested value", R"([1,["u-1"],")" + t + R"("])", false},
        {"array with wrong type", R"(["1","u-1",")" + t + R"("])", false},
        {"white space around", " \t\r\n{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"" + t + "\"} \n\t",
         true},
        {"letter after the value", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"("}x)", false},
        {"second value after the value", R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"("}{})",
         false},
        {"NUL byte after the value",
         R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})" + std::string(1, '\0'), false},
        {"NUL byte and a letter after the value",
         R"({"v":1,"user_id":"u-1","refresh_token":")" + t + R"("})" + std::string("\0x", 2), false},
        {"byte-order mark", "\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"" + t + "\"}",
         false},
        {"empty text", "", false},
        {"white space only", " \n ", false},
        {"string value", R"("u-1")", false},
        {"number value", "1", false},
        {"null value", "null", false},
        {"truncated object", R"({"v":1,"user_id":"u-1","refresh_token":")" + t, false},
        {"escaped letter in user_id", R"({"v":1,"user_id":"u\u002d1","refresh_token":")" + t + R"("})", true},
        {"escape decoding to a bad byte", R"({"v":1,"user_id":"u\u00e91","refresh_token":")" + t + R"("})",
         false},
        {"escaped slash in token", R"({"v":1,"user_id":"u-1","refresh_token":"abcdefgh\/ijklmno"})", true},
        {"user_id with dot", R"({"v":1,"user_id":"u.1","refresh_token":")" + t + R"("})", false},
        {"user_id empty", R"({"v":1,"user_id":"","refresh_token":")" + t + R"("})", false},
        {"token of 15 bytes", R"({"v":1,"user_id":"u-1","refresh_token":"abcdefghijklmno"})", false},
        {"token with space", R"({"v":1,"user_id":"u-1","refresh_token":"abcdefgh ijklmnop"})", false},
        {"token with percent", R"({"v":1,"user_id":"u-1","refresh_token":"abcdefgh%ijklmnop"})", false},
    };
}

}  // namespace velmo::signin::testing
