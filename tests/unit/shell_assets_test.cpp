// Content types of local assets and how request paths map to asset keys.
#include <gtest/gtest.h>

#include "shell/detail/local_scheme.hpp"
#include "wsh/assets.hpp"

namespace {

// Letter case does not matter, so /INDEX.HTM is text/html and /photo.JPEG is image/jpeg. An
// unknown ending, no ending at all and an empty path share one fallback, application/octet-stream.
TEST(ShellAssets, MimeTypeFollowsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/INDEX.HTM", "text/html"},
        {"/app.js", "text/javascript"},
        {"/mod.mjs", "text/javascript"},
        {"/style.css", "text/css"},
        {"/data.json", "application/json"},
        {"/img/logo.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/photo.JPEG", "image/jpeg"},
        {"/font.woff2", "font/woff2"},
        {"/code.wasm", "application/wasm"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(wsh::mime_type_for(path), mime) << path;
}

// Keys are percent-decoded and keep their leading slash: "/a%20b.html" becomes "/a b.html". A path
// without that slash, one that decodes to a NUL byte and a null pointer all yield no key.
TEST(ShellAssets, RequestPathsBecomeAssetKeys) {
    struct Case {
        const char* request;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"/index.html", "/index.html"}, {"/a%20b.html", "/a b.html"}, {"/", "/"},
        {"index.html", std::nullopt},   {"/a%00b", std::nullopt},     {nullptr, std::nullopt},
    };
    // The failure message swaps a null request for a word, because streaming a null char pointer
    // is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(wsh::detail::asset_path_for(c.request), c.key) << (c.request ? c.request : "(null)");
}

}  // namespace
