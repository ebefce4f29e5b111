#include "wsh/permissions.hpp"

#include "weburl/url.hpp"
#include "wsh/assets.hpp"

namespace wsh {

namespace {

// The shell's own content: its scheme and host exactly, no user information or port, and a path.
bool is_local_content(const weburl::Url& url) {
    return url.scheme == kLocalScheme && url.host == kLocalHost && !url.port && url.username.empty() &&
           url.password.empty() && url.path.starts_with('/');
}

}  // namespace

LabelPattern::LabelPattern(std::string pattern) : text_(std::move(pattern)) {
    std::string_view rest = text_;
    for (;;) {
        auto star = rest.find('*');
        pieces_.emplace_back(rest.substr(0, star));
        if (star == std::string_view::npos) break;
        rest.remove_prefix(star + 1);
    }
}

bool LabelPattern::matches(std::string_view label) const {
    // One piece: no '*', the label must equal the pattern.
    if (pieces_.size() == 1) return label == pieces_.front();

    const std::string& first = pieces_.front();
    const std::string& last = pieces_.back();
    if (label.size() < first.size() + last.size()) return false;
    if (label.substr(0, first.size()) != first) return false;
    if (label.substr(label.size() - last.size()) != last) return false;

    // The middle pieces in order, each at its leftmost place, between the fixed ends.
    std::string_view middle = label.substr(first.size(), label.size() - first.size() - last.size());
    for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
        const std::string& piece = pieces_[i];
        auto at = middle.find(piece);
        if (at == std::string_view::npos) return false;
        middle.remove_prefix(at + piece.size());
    }
    return true;
}

PageOrigin page_origin_of(std::string_view address) {
    // The browser's own reading of the address: a host that does not parse, or that a lenient splitter
    // would decode into something else, gives an origin that no grant matches.
    PageOrigin origin;
    auto url = weburl::parse(address);
    if (!url) return origin;
    if (is_local_content(*url)) {
        origin.local = true;
        return origin;
    }
    origin.scheme = url->scheme;
    origin.host = url->host_text();
    if (url->port) origin.port = *url->port;
    return origin;
}

bool OriginPattern::matches(const PageOrigin& origin) const {
    switch (kind) {
        case Kind::Local:
            return origin.local;
        case Kind::Host:
            return !origin.local && origin.scheme == "https" && !host.empty() && origin.host == host;
        case Kind::Subdomains: {
            if (origin.local || origin.scheme != "https" || host.empty()) return false;
            const std::string& h = origin.host;
            // At least one non-empty label, then ".", then the domain.
            if (h.size() < host.size() + 2) return false;
            std::size_t dot = h.size() - host.size() - 1;
            return h[dot] == '.' && h[dot - 1] != '.' && h.compare(dot + 1, std::string::npos, host) == 0;
        }
    }
    return false;
}

namespace {

bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const PageOrigin& origin) {
    if (!grant.origin.matches(origin)) return false;
    for (const auto& pattern : grant.webviews)
        if (pattern.matches(webview_label)) return true;
    for (const auto& pattern : grant.windows)
        if (pattern.matches(window_label)) return true;
    return false;
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view window_label,
                       std::string_view webview_label, const PageOrigin& origin) {
    for (const auto& grant : grants)
        if (grant_matches(grant, window_label, webview_label, origin)) return true;
    return false;
}

}  // namespace

bool PermissionTable::allows(std::string_view command, std::string_view window_label,
                             std::string_view webview_label, const PageOrigin& origin) const {
    if (command == kChannelFetchCommand) return true;

    bool verdict = false;
    if (auto it = denied.find(command);
        it != denied.end() && any_grant_matches(it->second, window_label, webview_label, origin)) {
        verdict = false;
    } else if (auto found = allowed.find(command); found != allowed.end()) {
        verdict = any_grant_matches(found->second, window_label, webview_label, origin);
    }

    // Without an application manifest the application's own commands from local content go unchecked.
    bool is_facility = command.substr(0, 7) == "plugin:";
    if (!is_facility && origin.local && !app_manifest) return true;
    return verdict;
}

}  // namespace wsh
