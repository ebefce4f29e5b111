// Result and JSON types used across the window-shell layer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>

namespace wsh {

using Json = nlohmann::json;
// For records with a fixed layout: the keys keep the order they were put in.
using OrderedJson = nlohmann::ordered_json;

// A value or a plain error text; there are no numeric error codes.
template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> fail(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

}  // namespace wsh
