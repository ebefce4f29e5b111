#include "path.hpp"

#include <glib.h>

#include <vector>

#include "common.hpp"

namespace wsh {

namespace {

// Resolves "." and ".." by text alone; the file system is not asked.
std::string normalize(const std::string& path) {
    if (path.empty()) return ".";
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

std::optional<std::vector<std::string>> texts(const Invoke& call, std::string_view key) {
    const Json* list = facility_args::value(call, key);
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *list) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string join(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& piece : paths) {
        if (piece.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += piece;
    }
    return normalize(out);
}

std::string take(gchar* text) {
    std::string out(text ? text : "");
    g_free(text);
    return out;
}

}  // namespace

void PathFacility::handle(std::string_view command, Invoke& call) {
    const std::string full = "plugin:path|" + std::string(command);
    if (command == "join" || command == "resolve") {
        auto paths = texts(call, "paths");
        if (!paths) return call.reply.err(facility_args::missing(full, "paths"));
        std::string joined = join(*paths);
        if (command == "resolve") joined = take(g_canonicalize_filename(joined.c_str(), nullptr));
        return call.reply.ok(joined);
    }
    auto path = facility_args::text(call, "path");
    if (command == "normalize") {
        if (!path) return call.reply.err(facility_args::missing(full, "path"));
        return call.reply.ok(normalize(*path));
    }
    if (command == "is_absolute") {
        if (!path) return call.reply.err(facility_args::missing(full, "path"));
        return call.reply.ok(g_path_is_absolute(path->c_str()) != FALSE);
    }
    if (command == "dirname") {
        if (!path) return call.reply.err(facility_args::missing(full, "path"));
        return call.reply.ok(take(g_path_get_dirname(path->c_str())));
    }
    if (command == "basename" || command == "extname") {
        if (!path) return call.reply.err(facility_args::missing(full, "path"));
        std::string base = take(g_path_get_basename(path->c_str()));
        if (command == "basename") {
            if (auto ext = facility_args::text(call, "ext"); ext && base.size() > ext->size() && base.ends_with(*ext))
                base.resize(base.size() - ext->size());
            return call.reply.ok(base);
        }
        const auto dot = base.find_last_of('.');
        if (dot == std::string::npos || dot == 0) return call.reply.err("path does not have an extension");
        return call.reply.ok(base.substr(dot + 1));
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
