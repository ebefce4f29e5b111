/*
 * Answers WebKit's requests for the local URI scheme out of an AssetSet. Once
 * register_local_scheme has hooked serve_local into a web context, a request passes the page
 * check, has its path unescaped by asset_path_for, is looked up in the set and gets a content type
 * from mime_type_for. A refused page, a bad address and an unknown asset end in the same not-found
 * error. The set is borrowed, so it must outlive its use by the context.
 */
#include "wsh/assets.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "detail/local_scheme.hpp"
#include "detail/window_impl.hpp"
#include "weburl/url.hpp"

namespace wsh {

namespace {

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Extensions are lower case without a dot, as mime_type_for compares them. The count must equal
// the rows: a spare entry would be empty and match a name ending in a dot.
constexpr std::array<MimeEntry, 29> kMimeTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"pdf", "application/pdf"},
    {"csv", "text/csv"},
}};

constexpr std::string_view kDefaultMime = "application/octet-stream";

}  // namespace

std::string mime_type_for(std::string_view path) {
    const auto slash = path.find_last_of('/');
    // The folders are cut off first, so that the dot in /v1.2/readme is not taken for the start of
    // an extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A name that only starts with a dot, such as .json, counts as having no extension.
    if (dot == std::string_view::npos || dot == 0) return std::string(kDefaultMime);
    std::string extension(name.substr(dot + 1));
    // tolower is undefined for negative values, hence the unsigned char; app.min.JS ends up as js.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& entry : kMimeTypes)
        if (entry.extension == extension) return std::string(entry.type);
    return std::string(kDefaultMime);
}

namespace detail {

std::optional<std::string> asset_path_for(const char* request_path) {
    if (!request_path || request_path[0] != '/') return std::nullopt;
    char* decoded = g_uri_unescape_string(request_path, nullptr);
    // GLib gives null for a broken escape such as %zz.
    if (!decoded) return std::nullopt;
    std::string path(decoded);
    g_free(decoded);
    // A decoded NUL would cut the key short; such a path names nothing.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // The leading slash is kept and escapes are undone once: /a%2520b becomes /a%20b.
    return path;
}

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    // WebKit does not take over the error, so it is freed here.
    g_error_free(error);
}

void serve_local(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const AssetSet*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Local content is for local pages (and the shell's own load of one), never for a page of
    // another origin, which would otherwise read it or show it as its own.
    if (!uri || !may_load_local(webkit_uri_scheme_request_get_web_view(request), uri)) {
        finish_not_found(request);
        return;
    }
    const auto parsed = weburl::parse(uri);
    std::optional<std::string> path;
    if (parsed && parsed->host == kLocalHost) path = asset_path_for(parsed->path.c_str());
    std::optional<Bytes> body;
    // A foreign host, a bad path, a null set and an unknown key all leave body empty, so one check
    // covers them; past it, path is known to hold a value.
    if (path && assets) body = assets->get(*path);
    if (!body) {
        finish_not_found(request);
        return;
    }
    const std::string mime = mime_type_for(*path);
    // The stream may be read after this function returns, so the bytes move to the heap and are
    // deleted when the last reference to the GBytes goes.
    auto* owned = new Bytes(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Only text types and JSON get a charset: text/css becomes text/css; charset=utf-8, while
    // image/svg+xml stays as it is.
    const std::string content_type =
        mime.starts_with("text/") || mime == "application/json" ? mime + "; charset=utf-8" : mime;
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only our own references; the objects live on while WebKit holds its own.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const AssetSet* assets) {
    const std::string scheme(kLocalScheme);
    // The cast only fits the gpointer parameter; serve_local reads the set as const again. With no
    // destroy callback, the context never frees it.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_local,
                                           const_cast<AssetSet*>(assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure keeps local content from counting as mixed content; CORS-enabled lets cross-origin
    // requests to the scheme follow the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace detail
}  // namespace wsh
