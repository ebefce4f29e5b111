// JSON to text for the page: compact, and never throwing on text that is not UTF-8.
#pragma once

#include <string>

#include "wsh/result.hpp"

namespace wsh::detail {

inline std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline std::string compact_json(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace wsh::detail
