#include "path.hpp"

#include <glib.h>

#include "common.hpp"

namespace wsh {

namespace path_ops {

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path[0] == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) {
        if (piece.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += piece;
    }
    return normalize(out);
}

std::string resolve(const std::vector<std::string>& pieces, std::string_view cwd) {
    std::vector<std::string> used;
    bool absolute = false;
    for (auto it = pieces.rbegin(); it != pieces.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        used.insert(used.begin(), *it);
        absolute = (*it)[0] == '/';
    }
    if (!absolute) used.insert(used.begin(), std::string(cwd));
    return normalize(join(used));
}

namespace {

// The path without its trailing slashes; "/" stays "/".
std::string_view trim_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string dirname(std::string_view path) {
    path = trim_slashes(path);
    if (path.empty()) return ".";
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view head = path.substr(0, slash);
    while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
    return head.empty() ? "/" : std::string(head);
}

std::string basename(std::string_view path, std::string_view ext) {
    path = trim_slashes(path);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
        base.resize(base.size() - ext.size());
    return base;
}

std::string extname(std::string_view path) {
    const std::string base = basename(path);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot + 1);
}

bool is_absolute(std::string_view path) {
    return !path.empty() && path[0] == '/';
}

}  // namespace path_ops

namespace {

std::string take(gchar* text) {
    std::string out(text ? text : "");
    g_free(text);
    return out;
}

std::optional<std::vector<std::string>> texts(const Json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::string> special(GUserDirectory which, std::string_view name) {
    const char* dir = g_get_user_special_dir(which);
    if (!dir || !*dir) return fail("path: this user has no " + std::string(name) + " directory");
    return std::string(dir);
}

std::string under(const char* base, const std::string& leaf) {
    return take(g_build_filename(base, leaf.c_str(), nullptr));
}

}  // namespace

const std::vector<std::string_view>& BaseDirectories::names() {
    static const std::vector<std::string_view> all{
        "home",    "data",      "cache",     "config",    "runtime",    "temp",
        "desktop", "documents", "downloads", "music",     "pictures",   "videos",
        "public",  "templates", "app-data",  "app-cache", "app-config", "resource"};
    return all;
}

Result<std::string> BaseDirectories::locate(std::string_view name) const {
    if (name == "home") return std::string(g_get_home_dir());
    if (name == "data") return std::string(g_get_user_data_dir());
    if (name == "cache") return std::string(g_get_user_cache_dir());
    if (name == "config") return std::string(g_get_user_config_dir());
    if (name == "runtime") return std::string(g_get_user_runtime_dir());
    if (name == "temp") return std::string(g_get_tmp_dir());
    if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, name);
    if (name == "documents") return special(G_USER_DIRECTORY_DOCUMENTS, name);
    if (name == "downloads") return special(G_USER_DIRECTORY_DOWNLOAD, name);
    if (name == "music") return special(G_USER_DIRECTORY_MUSIC, name);
    if (name == "pictures") return special(G_USER_DIRECTORY_PICTURES, name);
    if (name == "videos") return special(G_USER_DIRECTORY_VIDEOS, name);
    if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE, name);
    if (name == "templates") return special(G_USER_DIRECTORY_TEMPLATES, name);
    if (name == "app-data" || name == "app-cache" || name == "app-config") {
        if (identifier.empty()) return fail("path: the application has no identifier");
        const char* base = name == "app-data"    ? g_get_user_data_dir()
                           : name == "app-cache" ? g_get_user_cache_dir()
                                                 : g_get_user_config_dir();
        return under(base, identifier);
    }
    if (name == "resource") {
        if (executable.empty()) return fail("path: the program's directory is unknown");
        return path_ops::dirname(executable);
    }
    return fail("path: unknown base directory " + std::string(name));
}

Result<std::string> BaseDirectories::resolve(std::string_view name, std::string_view relative) const {
    auto base = locate(name);
    if (!base) return base;
    if (relative.empty()) return path_ops::normalize(*base);
    if (path_ops::is_absolute(relative))
        return fail("path: the path under a base directory must be relative");
    const std::string inside = path_ops::normalize(relative);
    if (inside == ".." || inside.starts_with("../")) return fail("path: the path leaves its base directory");
    return path_ops::join({*base, inside});
}

void PathFacility::handle(std::string_view command, Invoke& call) {
    if (command == "join" || command == "resolve") {
        auto paths = facility_args::required(call, "paths", texts);
        if (!paths) return call.reply.err(paths.error());
        if (command == "join") return call.reply.ok(path_ops::join(*paths));
        return call.reply.ok(path_ops::resolve(*paths, take(g_get_current_dir())));
    }
    if (command == "resolve_directory") {
        auto directory = facility_args::text(call, "directory");
        if (!directory) return call.reply.err(directory.error());
        auto relative = facility_args::opt_text(call, "path");
        if (!relative) return call.reply.err(relative.error());
        return call.reply.answer(
            bases_.resolve(*directory, relative->value_or("")).map([](std::string p) { return Json(p); }));
    }
    const bool single = command == "normalize" || command == "is_absolute" || command == "dirname" ||
                        command == "basename" || command == "extname";
    if (!single) return call.reply.err(unknown_facility_command(name(), command));
    auto path = facility_args::text(call, "path");
    if (!path) return call.reply.err(path.error());
    if (command == "normalize") return call.reply.ok(path_ops::normalize(*path));
    if (command == "is_absolute") return call.reply.ok(path_ops::is_absolute(*path));
    if (command == "dirname") return call.reply.ok(path_ops::dirname(*path));
    if (command == "extname") return call.reply.ok(path_ops::extname(*path));
    auto ext = facility_args::opt_text(call, "ext");
    if (!ext) return call.reply.err(ext.error());
    call.reply.ok(path_ops::basename(*path, ext->value_or("")));
}

}  // namespace wsh
