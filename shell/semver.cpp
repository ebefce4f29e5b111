/*
 * Turns version text into its parts and back, refusing malformed text with an error that repeats
 * it. Parsing cuts from the right: build part, then pre-release, then three dotted numbers, with
 * two helpers checking the pieces. Because leading zeros and empty parts are refused, text that
 * parses is written back unchanged.
 */
#include "wsh/semver.hpp"

#include <charconv>

namespace wsh {

namespace {

// Accepts "0" but not "01". The end check refuses leftovers as in "1x", and from_chars reports a
// value too large for unsigned.
bool parse_number(std::string_view text, unsigned& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return false;
        bool digits = true;
        for (unsigned char c : part) {
            const bool alnum =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum) return false;
            if (c < '0' || c > '9') digits = false;
        }
        // For a pre-release, "rc.01" fails while "rc.0" and "rc.0a" pass; build parts skip this
        // rule, so "001" is fine there.
        if (numeric_rule && digits && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    // The build part must go first since it may hold '-': "1.2.3+a-b" has build "a-b" and no
    // pre-release.
    const auto plus = core.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return fail("invalid version: " + std::string(text));
        core = core.substr(0, plus);
    }
    const auto dash = core.find('-');
    if (dash != std::string_view::npos) {
        version.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(version.pre, true)) return fail("invalid version: " + std::string(text));
        core = core.substr(0, dash);
    }
    const auto first = core.find('.');
    const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos || !parse_number(core.substr(0, first), version.major) ||
        !parse_number(core.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(core.substr(second + 1), version.patch))
        return fail("invalid version: " + std::string(text));
    return version;
}

std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) text += "-" + pre;
    if (!build.empty()) text += "+" + build;
    return text;
}

}  // namespace wsh
