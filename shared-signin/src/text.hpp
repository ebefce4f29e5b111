// Small byte-level text helpers shared by the sign-in library.
#pragma once

#include <string_view>

namespace velmo::signin {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text without Unicode White_Space at either end. Bytes that are not valid
// UTF-8 count as non-space, so the result is always a sub-view of the input.
std::string_view trim_white_space(std::string_view text);

}  // namespace velmo::signin
