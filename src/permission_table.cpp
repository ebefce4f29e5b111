#include "src/permission_table.hpp"

#include <glib.h>

#include <set>

#include "src/settings.hpp"

namespace velmo {

namespace {

using wsh::CommandGrant;
using wsh::Json;
using wsh::LabelPattern;
using wsh::OriginPattern;
using wsh::Permission;
using wsh::PermissionManifest;
using wsh::PermissionSet;
using wsh::PermissionTable;

constexpr std::string_view kAppManifest = "__app-acl__";
constexpr std::string_view kFacilityPrefix = "core:";
constexpr std::string_view kDefaultSet = "default";

std::string dashed(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// The name under which a page calls `command` of the manifest `key`.
std::string page_name(std::string_view key, std::string_view command) {
    std::string name;
    if (key.substr(0, kFacilityPrefix.size()) == kFacilityPrefix) {
        name.append("plugin:").append(key.substr(kFacilityPrefix.size())).append("|");
    }
    name.append(command);
    return name;
}

wsh::Result<std::vector<std::string>> string_list(const Json& file, const char* member, bool required) {
    std::vector<std::string> out;
    auto it = file.find(member);
    if (it == file.end()) {
        if (required) return wsh::fail(std::string("missing list `") + member + "`");
        return out;
    }
    if (!it->is_array()) return wsh::fail(std::string("`") + member + "` is not a list");
    for (const auto& item : *it) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty())
            return wsh::fail(std::string("`") + member + "` holds an entry that is not a name");
        out.push_back(item.get<std::string>());
    }
    return out;
}

wsh::Result<PermissionManifest> read_manifest(const Json& file) {
    PermissionManifest manifest;
    manifest.key = file["manifest"].get<std::string>();
    auto commands = string_list(file, "commands", true);
    if (!commands) return wsh::fail(commands.error());
    for (const auto& command : *commands) {
        Permission allow{"allow-" + dashed(command), {command}, {}};
        Permission deny{"deny-" + dashed(command), {}, {command}};
        if (manifest.permissions.count(allow.id) || manifest.permissions.count(deny.id))
            return wsh::fail("command `" + command + "` listed twice");
        manifest.permissions.emplace(allow.id, std::move(allow));
        manifest.permissions.emplace(deny.id, std::move(deny));
    }
    if (file.contains("default")) {
        auto items = string_list(file, "default", true);
        if (!items) return wsh::fail(items.error());
        manifest.default_set = PermissionSet{std::string(kDefaultSet), "", std::move(*items)};
    }
    return manifest;
}

bool is_host_char(char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '.';
}

// A plain DNS host: labels of letters, digits and '-', no empty label, no port.
wsh::Result<std::string> parse_host(std::string_view text) {
    std::string host;
    for (char c : text) {
        if (!is_host_char(c)) return wsh::fail("bad host `" + std::string(text) + "`");
        host.push_back(g_ascii_tolower(c));
    }
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos)
        return wsh::fail("bad host `" + std::string(text) + "`");
    return host;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

wsh::Result<OriginPattern> parse_origin(std::string text, const PermissionHosts& hosts) {
    replace_all(text, "{platform_host}", hosts.platform_host);
    replace_all(text, "{second_host}", hosts.second_host);
    replace_all(text, "{platform_domain}", hosts.platform_domain);

    OriginPattern pattern;
    if (text == "local") return pattern;

    constexpr std::string_view kHttps = "https://";
    std::string_view rest = text;
    if (rest.substr(0, kHttps.size()) != kHttps) return wsh::fail("bad origin pattern `" + text + "`");
    rest.remove_prefix(kHttps.size());
    pattern.kind = OriginPattern::Kind::Host;
    if (rest.substr(0, 2) == "*.") {
        pattern.kind = OriginPattern::Kind::Subdomains;
        rest.remove_prefix(2);
    }
    auto host = parse_host(rest);
    if (!host) return wsh::fail("bad origin pattern `" + text + "`: " + host.error());
    pattern.host = std::move(*host);
    return pattern;
}

bool is_label_pattern_char(char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':' || c == '*';
}

wsh::Result<LabelPattern> parse_label_pattern(const std::string& text) {
    if (text.empty()) return wsh::fail("empty label pattern");
    for (char c : text)
        if (!is_label_pattern_char(c)) return wsh::fail("bad label pattern `" + text + "`");
    return LabelPattern(text);
}

// Command names a permission or set identifier stands for, as the page sends them.
class Resolver {
public:
    explicit Resolver(const std::map<std::string, PermissionManifest>& manifests) : manifests_(manifests) {}

    wsh::Result<void> resolve(std::string_view id, std::string_view home, std::set<std::string>& allow,
                              std::set<std::string>& deny, int depth = 0) {
        if (depth > 16) return wsh::fail("permission sets nest too deep at `" + std::string(id) + "`");
        std::string key(home);
        std::string name(id);
        if (auto colon = id.rfind(':'); colon != std::string_view::npos) {
            key = id.substr(0, colon);
            name = id.substr(colon + 1);
        }
        auto manifest = manifests_.find(key);
        if (manifest == manifests_.end()) return wsh::fail("unknown manifest `" + key + "`");

        if (name == kDefaultSet) {
            if (!manifest->second.default_set) return wsh::fail("manifest `" + key + "` has no default set");
            for (const auto& item : manifest->second.default_set->permissions) {
                auto done = resolve(item, key, allow, deny, depth + 1);
                if (!done) return done;
            }
            return {};
        }
        auto permission = manifest->second.permissions.find(name);
        if (permission == manifest->second.permissions.end())
            return wsh::fail("unknown permission `" + std::string(id) + "`");
        for (const auto& command : permission->second.allow) allow.insert(page_name(key, command));
        for (const auto& command : permission->second.deny) deny.insert(page_name(key, command));
        return {};
    }

private:
    const std::map<std::string, PermissionManifest>& manifests_;
};

wsh::Result<void> apply_capability(const Json& file, const PermissionHosts& hosts, PermissionTable& table) {
    const std::string name = file["capability"].get<std::string>();
    auto fail_here = [&](const std::string& why) { return wsh::fail("capability `" + name + "`: " + why); };

    auto windows = string_list(file, "windows", false);
    auto webviews = string_list(file, "webviews", false);
    auto origins = string_list(file, "origins", true);
    auto permissions = string_list(file, "permissions", true);
    for (const auto* list : {&windows, &webviews, &origins, &permissions})
        if (!*list) return fail_here(list->error());

    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns;
    for (const auto& text : *windows) {
        auto pattern = parse_label_pattern(text);
        if (!pattern) return fail_here(pattern.error());
        window_patterns.push_back(std::move(*pattern));
    }
    for (const auto& text : *webviews) {
        auto pattern = parse_label_pattern(text);
        if (!pattern) return fail_here(pattern.error());
        webview_patterns.push_back(std::move(*pattern));
    }
    if (window_patterns.empty() && webview_patterns.empty()) return fail_here("grants no window or web view");

    std::vector<CommandGrant> grants;
    for (const auto& text : *origins) {
        auto origin = parse_origin(text, hosts);
        if (!origin) return fail_here(origin.error());
        grants.push_back(CommandGrant{std::move(*origin), window_patterns, webview_patterns});
    }

    std::set<std::string> allow;
    std::set<std::string> deny;
    Resolver resolver(table.manifests);
    for (const auto& id : *permissions) {
        auto done = resolver.resolve(id, kAppManifest, allow, deny);
        if (!done) return fail_here(done.error());
    }
    for (const auto& command : allow) {
        auto& entry = table.allowed[command];
        entry.insert(entry.end(), grants.begin(), grants.end());
    }
    for (const auto& command : deny) {
        auto& entry = table.denied[command];
        entry.insert(entry.end(), grants.begin(), grants.end());
    }
    return {};
}

}  // namespace

PermissionHosts build_permission_hosts() {
    PermissionHosts hosts;
    // The host as the address parser writes it, the same text every page's origin is compared in.
    if (const auto& panel = panel_url()) hosts.platform_host = panel->host_text();
    hosts.second_host = second_host();
    hosts.platform_domain = platform_domain();
    return hosts;
}

wsh::Result<PermissionTable> build_permission_table(const std::vector<std::string_view>& files,
                                                    const PermissionHosts& hosts) {
    std::vector<Json> manifests;
    std::vector<Json> capabilities;
    for (std::string_view text : files) {
        Json file = Json::parse(text, nullptr, false);
        if (file.is_discarded() || !file.is_object())
            return wsh::fail("permission file is not a JSON object");
        if (file.contains("manifest") && file["manifest"].is_string()) {
            manifests.push_back(std::move(file));
        } else if (file.contains("capability") && file["capability"].is_string()) {
            capabilities.push_back(std::move(file));
        } else {
            return wsh::fail("permission file is neither a manifest nor a capability");
        }
    }

    PermissionTable table;
    table.app_manifest = false;
    for (const auto& file : manifests) {
        auto manifest = read_manifest(file);
        if (!manifest)
            return wsh::fail("manifest `" + file["manifest"].get<std::string>() + "`: " + manifest.error());
        auto key = manifest->key;
        if (key == kAppManifest) table.app_manifest = true;
        if (!table.manifests.emplace(key, std::move(*manifest)).second)
            return wsh::fail("manifest `" + key + "` given twice");
    }
    for (const auto& file : capabilities) {
        auto done = apply_capability(file, hosts, table);
        if (!done) return wsh::fail(done.error());
    }
    return table;
}

wsh::Result<PermissionTable> build_permission_table() {
    return build_permission_table(embedded_permission_manifests(), build_permission_hosts());
}

}  // namespace velmo
