/*
 * Assembles the application context from values compiled into the program: configuration, package
 * details, permissions, icon and the brotli-compressed page. The asset set holds only a view of
 * static entries, which makes it cheap to copy, and it unpacks a page when get is called.
 * build_app_context stops at the first part that fails and returns its error with a prefix naming
 * that part.
 */
#include "src/context.hpp"

#include <brotli/decode.h>

#include <array>

#include "src/permission_table.hpp"
#include "src/settings.hpp"

extern const std::uint8_t velmo_index_html[];
extern const std::size_t velmo_index_html_size;
extern const std::uint8_t velmo_icon_32[];
extern const std::size_t velmo_icon_32_size;
extern const int velmo_icon_32_width;
extern const int velmo_icon_32_height;

namespace velmo {

std::optional<wsh::Bytes> brotli_decompress(std::span<const std::uint8_t> data) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    wsh::Bytes out;
    std::array<std::uint8_t, 4096> buffer;
    const std::uint8_t* next_in = data.data();
    std::size_t available_in = data.size();
    BrotliDecoderResult result;
    // Output is taken in pieces of up to 4096 bytes, so 10000 bytes come out as 4096, 4096 and
    // 1808.
    do {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder has moved next_out past the last byte it wrote, so only the filled part of
        // the buffer is copied.
        out.insert(out.end(), buffer.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // All the input was given at once, so a request for more means the data was cut short and
    // counts as a failure.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

// The path must match exactly, leading slash included. An unknown path and corrupt data both give
// nothing.
std::optional<wsh::Bytes> EmbeddedAssetSet::get(std::string_view path) const {
    for (const auto& entry : entries_)
        if (entry.path == path) return brotli_decompress(entry.compressed);
    return std::nullopt;
}

// The bytes handed out are still compressed, unlike those from get.
std::vector<std::pair<std::string, std::span<const std::uint8_t>>> EmbeddedAssetSet::iterate() const {
    std::vector<std::pair<std::string, std::span<const std::uint8_t>>> out;
    for (const auto& entry : entries_) out.emplace_back(std::string(entry.path), entry.compressed);
    return out;
}

EmbeddedAssetSet embedded_asset_set() {
    // Static because the returned set only points at this array and does not copy it.
    static const std::array<EmbeddedAssetSet::Entry, 1> kEntries = {
        EmbeddedAssetSet::Entry{"/index.html", {velmo_index_html, velmo_index_html_size}},
    };
    return EmbeddedAssetSet(kEntries);
}

wsh::Result<wsh::Context> build_app_context(EmbeddedAssetSet assets) {
    wsh::Context context;
    auto& config = context.config;
    config.product_name = "Velmo-time-horlo";
    config.version = "1.0.0";
    config.identifier = std::string(app_identifier());
    config.frontend_dist = "../dist-stub";
    for (const char* icon : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"})
        config.bundle_icons.push_back(std::string(source_dir()) + "/desktop-icons/" + icon);
    config.global_page_script = true;
    config.gtk_application_id = false;
    config.page_api_global = "__VELMO_SHELL__";
    config.page_internals_global = "__VELMO_SHELL_INTERNALS__";

    context.assets = std::make_unique<EmbeddedAssetSet>(assets);

    auto version = wsh::SemVer::parse("1.0.0");
    if (!version) return wsh::fail("package version: " + version.error());
    context.package = {"Velmo-time-horlo", *version, "Velmo", "Velmo desktop standalone — time-horlo",
                       "velmo_time_horlo"};

    auto permissions = build_permission_table();
    if (!permissions) return wsh::fail("permissions: " + permissions.error());
    context.permissions = std::move(*permissions);

    context.default_icon.width = velmo_icon_32_width;
    context.default_icon.height = velmo_icon_32_height;
    // The pixels are copied, so the context owns its icon data.
    context.default_icon.rgba.assign(velmo_icon_32, velmo_icon_32 + velmo_icon_32_size);

    context.global_scripts = {wsh::page_api_script()};
    return context;
}

}  // namespace velmo
