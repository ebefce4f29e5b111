// JSON text to the layer's Json, fast on long text.
#pragma once

#include <optional>
#include <string_view>

#include "wsh/result.hpp"

namespace wsh::detail {

// The value of the JSON text, or nothing for text that is not JSON: the same values, number
// kinds and refusals as Json::parse(text, nullptr, false), in a fraction of its time on long
// strings. The caller bounds the nesting first.
std::optional<Json> parse_json(std::string_view text);

}  // namespace wsh::detail
