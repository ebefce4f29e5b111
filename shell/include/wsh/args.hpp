// Reading named arguments of a call, with the layer's failure texts. The commands handed to the
// application read theirs with the typed readers below; the built-in facilities build their own
// readers (facilities/common.hpp) on the same lookup, texts and number rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "invoke.hpp"

namespace wsh::args {

// The value under `key`, or null when the key is absent or the arguments are no object (a bytes
// payload has no keys at all).
const Json* lookup(const Invoke& call, std::string_view key);

// "command CMD missing required key KEY"
std::string missing(std::string_view command, std::string_view key);

// A whole number by its value, as scripts send numbers: a JSON integer, or a fraction with
// nothing after the point (3.0) within the range a double holds exactly. The facilities' ids,
// positions and sizes are read so; `opt_count` (the application commands' count) takes JSON
// integers only.
std::optional<std::int64_t> whole(const Json& value);

// "invalid args `KEY` for command `CMD`: CAUSE"
std::string failure(std::string_view key, std::string_view command, std::string_view cause);

Result<std::string> text(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> opt_text(const Invoke& call, std::string_view key);
Result<std::optional<double>> opt_f64(const Invoke& call, std::string_view key);
Result<std::optional<float>> opt_f32(const Invoke& call, std::string_view key);
Result<std::optional<std::uint64_t>> opt_count(const Invoke& call, std::string_view key);

}  // namespace wsh::args
