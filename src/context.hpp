// The compiled-in application context: configuration, assets, package details, permissions, icon.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wsh/app.hpp"

namespace velmo {

// The embedded assets: one brotli-compressed page, "/index.html", decompressed on each request.
class EmbeddedAssetSet final : public wsh::AssetSet {
public:
    struct Entry {
        std::string_view path;
        std::span<const std::uint8_t> compressed;
    };
    explicit EmbeddedAssetSet(std::span<const Entry> entries) : entries_(entries) {}

    std::optional<wsh::Bytes> get(std::string_view path) const override;
    std::vector<std::pair<std::string, std::span<const std::uint8_t>>> iterate() const override;

private:
    std::span<const Entry> entries_;
};

// The value start-up hands to the context thread.
EmbeddedAssetSet embedded_asset_set();

// Builds the whole context; fails only when a compiled-in value does not parse.
wsh::Result<wsh::Context> build_app_context(EmbeddedAssetSet assets);

// Decompresses brotli data; nothing on corrupt input.
std::optional<wsh::Bytes> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace velmo
