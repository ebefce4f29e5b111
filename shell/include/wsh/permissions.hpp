// The permission test: which command may be called from which page origin and window label.
// The table itself is given from above; this layer only matches it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wsh {

// A label pattern: '*' matches any run of characters; everything else matches itself;
// case-sensitive, over the whole label. Compiled once into its literal pieces.
class LabelPattern {
public:
    explicit LabelPattern(std::string pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<std::string> pieces_;  // split at '*'
};

// Where a call comes from, as far as the table cares.
struct PageOrigin {
    bool local = false;  // the shell's own local content
    std::string scheme;  // lower case, remote only
    std::string host;    // serialised host text, remote only
    int port = -1;       // -1 when none or the scheme's default; remote only, and not part of any grant

    bool operator==(const PageOrigin&) const = default;
};

// Derives the origin of the page at `address` (the web view's current address) with the browser's
// rules; an address that does not parse has no scheme and no host, so no grant matches it.
PageOrigin page_origin_of(std::string_view address);

struct OriginPattern {
    enum class Kind { Local, Host, Subdomains };
    Kind kind = Kind::Local;
    std::string host;  // Host: exact host; Subdomains: the domain below which any host matches

    bool matches(const PageOrigin& origin) const;
};

struct CommandGrant {
    OriginPattern origin;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
};

// Build-time record the grants were resolved from.
struct Permission {
    std::string id;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string id;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::string key;
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
};

struct PermissionTable {
    std::map<std::string, PermissionManifest> manifests;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    bool app_manifest = true;

    // True when the call may go on. `command` is the name exactly as the page sent it.
    bool allows(std::string_view command, std::string_view window_label, std::string_view webview_label,
                const PageOrigin& origin) const;
};

// The internal command that fetches channel data; never refused.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel|fetch";

}  // namespace wsh
