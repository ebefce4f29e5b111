// Embedded assets served as the shell's own local content.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wsh {

using Bytes = std::vector<std::uint8_t>;

class AssetSet {
public:
    virtual ~AssetSet() = default;
    // Decompressed bytes of the asset under `path` (with its leading "/"), matched exactly.
    virtual std::optional<Bytes> get(std::string_view path) const = 0;
    // The stored (compressed) bytes under each path.
    virtual std::vector<std::pair<std::string, std::span<const std::uint8_t>>> iterate() const = 0;
    virtual std::vector<std::string> global_csp_hashes() const { return {}; }
    virtual std::vector<std::string> page_csp_hashes(std::string_view /*path*/) const { return {}; }
    virtual void setup() {}
};

// The scheme and host of local content: "app://localhost/<path>".
inline constexpr std::string_view kLocalScheme = "app";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "app://localhost";

// Content type for an asset path, from its extension.
std::string mime_type_for(std::string_view path);

}  // namespace wsh
