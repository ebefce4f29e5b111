/*
 * Decodes UTF-8 one sequence at a time and rests both validation and trimming on that one decoder,
 * so the two agree on what a character is. Validation walks forward until the text is used up or a
 * sequence fails to decode. Trimming walks forward from the front, then probes short suffixes from
 * the back. Views are narrowed in place and nothing is copied, so a result lives as long as the
 * caller's bytes.
 */
#include "shared-signin/src/text.hpp"

#include <cstdint>
#include <optional>

namespace velmo::signin {
namespace {

struct Decoded {
    char32_t code;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of the text.
std::optional<Decoded> decode_one(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 are left out because they could start only overlong forms, and 0xF5 upwards
    // would pass 0x10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (b & 0x3F);
    }
    // The lead byte alone cannot rule out overlong forms: E0 80 80 decodes to 0, below the minimum
    // 0x800, and is refused here.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Decoded{code, length};
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Length of the white-space sequence that ends exactly at the end of the text, or 0.
std::size_t trailing_space_length(std::string_view text) {
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto d = decode_one(text.substr(text.size() - length));
        // For E3 80 80 (U+3000) the suffixes of 1 and 2 bytes start with a continuation byte and
        // fail; the third decodes and gives 3.
        if (d && d->length == length) return is_white_space(d->code) ? length : 0;
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto d = decode_one(text);
        if (!d) return false;
        text.remove_prefix(d->length);
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    while (true) {
        auto d = decode_one(text);
        if (!d || !is_white_space(d->code)) break;
        text.remove_prefix(d->length);
    }
    while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

}  // namespace velmo::signin
