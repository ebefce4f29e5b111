// Reading named arguments of a call, with the layer's failure texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "invoke.hpp"

namespace wsh::args {

// "invalid args `KEY` for command `CMD`: CAUSE"
std::string failure(std::string_view key, std::string_view command, std::string_view cause);

Result<std::string> text(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> opt_text(const Invoke& call, std::string_view key);
Result<std::optional<double>> opt_f64(const Invoke& call, std::string_view key);
Result<std::optional<float>> opt_f32(const Invoke& call, std::string_view key);
Result<std::optional<std::uint64_t>> opt_count(const Invoke& call, std::string_view key);

}  // namespace wsh::args
