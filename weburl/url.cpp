// A hand-written parser for absolute addresses that follows the browser's algorithm step by step, so
// that hosts compare and addresses serialise exactly as the web view sees them.
#include "weburl/url.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace weburl {
namespace {

// Turns text into a Url, or nullopt when it is refused, and writes a Url back as text. parse()
// checks and strips the input, then a Parser walks its cursor p_ from scheme to authority, path,
// query and fragment, filling the Url it was given. The free helpers keep no state: they classify
// bytes, percent-encode by component and normalise hosts, with parse_host choosing between IPv6,
// an opaque host and a domain that may prove to be IPv4. The scheme must be read first, because
// special_ derives from it and decides which slashes, hosts and encode sets apply.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The caller must have checked is_hex first; any other character gives a meaningless number. 'B'
// is lowered to 'b' and gives 1 + 10 = 11.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return to_lower(c) - 'a' + 10;
}

// Folds ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Range allowed for the second byte. Narrowing it for four lead bytes is enough to enforce
        // the rules above: ED A0 would begin U+D800, so ED caps the second byte at 9F.
        unsigned lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, which also keeps the reads
        // below in bounds.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

// Percent-encode sets, from the narrowest to the widest. Bytes >= 0x7F and C0 controls are in all.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// The wider cases build on the narrower ones by recursion, but fragment stands apart: it encodes
// '`', which query leaves alone, and leaves '#', which query encodes.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::c0:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return in_set(c, EncodeSet::query) || c == '\'';
        case EncodeSet::path:
            return in_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::userinfo:
            return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// Appends to out and never clears it. '%' is in none of the sets, so existing escapes survive:
// "%41" stays "%41" and is not turned into "%2541".
void encode_into(std::string& out, std::string_view in, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A '%' without two hex digits
// after it is copied as it is. The result may hold arbitrary bytes, including NUL and invalid
// UTF-8, so callers have to check it again.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// nullopt means the scheme has no default, as with "file" or a non-special scheme, so a given port
// is always kept there.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Stricter than forbidden_host because it runs on decoded text, where a remaining '%' is a real
// character of the name and not an escape.
bool forbidden_domain(unsigned char c) {
    return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------------------------

// One dotted part: decimal, octal with a leading 0, or hexadecimal with 0x. Values are capped so that
// an absurdly long part cannot overflow; anything above 2^32 is out of range anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // An empty part makes addresses such as "1..2" fail.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        // "0x" on its own leaves no digits, so the loop is skipped and the value is 0.
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) {
            d = hex_value(c);
        } else if (is_digit(c) && c - '0' < radix) {
            d = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // The cap stays above every limit parse_ipv4 applies (at most 2^32), so a capped part is
        // still refused, and the next multiplication by at most 16 fits easily in 64 bits.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// The result has at least one element, even for empty input, so callers may use back() directly.
// The views point into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// A host whose last label is a number must be an IPv4 address, otherwise it is rejected.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot is ignored, so "1.2.3.4." is still treated as an address, while an empty
    // host is not a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        // All-digit labels count even when ipv4_number would refuse them. "a.08" is not valid
        // octal, yet it must reach parse_ipv4 and fail there instead of passing as a domain.
        if (digits) return true;
    }
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The room left for the last part: one part may use 32 bits, two parts leave 24, and four
    // leave 8, so the limit then is 256.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    // Each leading part goes to its own byte from the top, so in "127.1" the 127 is shifted by 24
    // bits.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// --- IPv6 -------------------------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> pieces{};
    std::size_t piece = 0;
    // Index of the piece that follows "::", unset until one is seen. It also serves to refuse a
    // second "::".
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reads past the end give NUL, which matches no hex digit, ':' or '.', so the lookahead below
    // needs no bounds checks.
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // "::" takes up one piece itself, which is why the counter moves on before its position is
        // stored.
        compress = ++piece;
    }
    while (p < in.size()) {
        // Eight pieces are already filled and text remains, so writing another would run past the
        // array.
        if (piece == 8) return std::nullopt;
        if (in[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex were really the first decimal part of an embedded IPv4
            // address, so the cursor goes back to read them again.
            p -= length;
            // The IPv4 tail fills two pieces, so at most six may come before it.
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (p < in.size()) {
                int v = -1;
                if (seen > 0) {
                    if (in[p] == '.' && seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    int n = in[p] - '0';
                    if (v == -1) {
                        v = n;
                    } else if (v == 0) {
                        // A second digit after a leading zero is refused, so "01" fails here
                        // although a plain IPv4 host accepts it as octal.
                        return std::nullopt;
                    } else {
                        v = v * 10 + n;
                    }
                    if (v > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal parts share one piece: "1.2" becomes 1 * 256 + 2, or 0x0102. The
                // counter then moves on after the second and fourth part.
                pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + v);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ':' at the end, as in "1:", has no piece after it and is refused. In "1::"
            // the second ':' is still there, so that form passes.
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        pieces[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "1::2" piece
        // is 3 and compress is 2, so one swap takes the 2 from index 2 to index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[piece], pieces[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        // Without "::" all eight pieces must be written out.
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> best;
    // Starting at 1 with a strict comparison means a lone zero is never shortened and the earlier
    // of two equal runs wins.
    std::size_t best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && pieces[i] == 0) continue;
        ignore0 = false;
        if (best && *best == i) {
            // A piece before the run has already written its own ':', so one more completes "::".
            // At the start there is none, so both are written.
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        unsigned v = pieces[i];
        do {
            hex.insert(hex.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += hex;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// --- domains ----------------------------------------------------------------------------------------

// ASCII labels (other than "xn--" ones) only need lower-casing; everything else goes through UTS #46
// non-transitional processing. Going label by label keeps libidn2's stricter IDNA2008 checks away from
// plain ASCII labels such as "_service" or "ab--c", which browsers accept.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    bool first = true;
    for (auto label : split_dots(domain)) {
        if (!first) out += '.';
        first = false;
        bool ascii = true;
        for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii && !(label.size() >= 4 && iequals(label.substr(0, 4), "xn--"))) {
            out += lower(label);
            continue;
        }
        // libidn2 reads a C string: a NUL would end the label early and hide the rest of it from
        // every check, so such a label is refused before the call, as browsers refuse the host.
        if (label.find('\0') != std::string_view::npos) return std::nullopt;
        std::string text(label);
        char* mapped = nullptr;
        int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                reinterpret_cast<std::uint8_t**>(&mapped), IDN2_NONTRANSITIONAL);
        // Takes ownership before the result is checked, so the buffer is freed on every way out.
        std::unique_ptr<char, decltype(&idn2_free)> owned(mapped, &idn2_free);
        if (rc != IDN2_OK || mapped == nullptr) return std::nullopt;
        out += mapped;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Brackets select IPv6 for any scheme. Otherwise a special scheme gets full domain processing,
// while other schemes keep the host's case and escapes and only encode controls and non-ASCII
// bytes. An empty host passes for a non-special scheme and fails for a special one.
std::optional<std::string> parse_host(std::string_view in, bool special) {
    if (!in.empty() && in.front() == '[') {
        if (in.size() < 2 || in.back() != ']') return std::nullopt;
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (!special) {
        for (char c : in)
            if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        std::string out;
        encode_into(out, in, EncodeSet::c0);
        return out;
    }
    std::string domain = percent_decode(in);
    // The whole input was checked in parse(), but decoding can bring in new bad bytes: "%FF" is
    // plain ASCII until this point.
    if (!valid_utf8(domain)) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    // Has to run after decoding and mapping, because only then does "a%2Fb" show its '/'.
    for (char c : *ascii)
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// --- paths ------------------------------------------------------------------------------------------

bool is_drive_letter(std::string_view s) {
    // '|' is the old spelling of the drive colon; parse_path turns it into ':' when it stores the
    // segment.
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Escaped dots count as dots, in either case of the hex letter, so "%2E" cannot survive as an
// ordinary segment.
bool is_single_dot(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Meant for one run() on a fresh Url, since components are appended to it. On failure the Url may
// be partly filled and has to be dropped, as parse() does.
class Parser {
public:
    Parser(std::string_view in, Url& url) : in_(in), url_(url) {}

    bool run() {
        if (!parse_scheme()) return false;
        // at_slash() depends on this flag, so it must be set before anything after the scheme is
        // read.
        special_ = is_special(url_.scheme);
        if (url_.scheme == "file") {
            if (!parse_file()) return false;
        } else if (special_) {
            while (at_slash()) ++p_;
            if (!parse_authority()) return false;
            parse_path_start();
        } else if (peek() == '/' && peek(1) == '/') {
            p_ += 2;
            if (!parse_authority()) return false;
            parse_path_start();
        } else if (peek() == '/') {
            parse_path_start();
        } else {
            // With no slash after the scheme, as in "mailto:x", the rest is one opaque string with
            // no host and no segments.
            parse_opaque_path();
        }
        parse_query_and_fragment();
        // The path is joined only now because ".." may remove segments until parsing ends.
        finish_path();
        return true;
    }

private:
    // Returns NUL past the end. An actual NUL in the input looks the same, so loops test done() to
    // find the end.
    char peek(std::size_t ahead = 0) const { return p_ + ahead < in_.size() ? in_[p_ + ahead] : '\0'; }
    bool done() const { return p_ >= in_.size(); }
    // Backslash counts as a slash for special schemes only.
    bool at_slash() const { return !done() && (in_[p_] == '/' || (special_ && in_[p_] == '\\')); }
    bool at_path_end() const { return done() || in_[p_] == '?' || in_[p_] == '#'; }

    bool parse_scheme() {
        if (in_.empty() || !is_alpha(in_[0])) return false;
        std::size_t i = 1;
        while (i < in_.size() &&
               (is_alpha(in_[i]) || is_digit(in_[i]) || in_[i] == '+' || in_[i] == '-' || in_[i] == '.'))
            ++i;
        if (i >= in_.size() || in_[i] != ':') return false;
        url_.scheme = lower(in_.substr(0, i));
        p_ = i + 1;
        return true;
    }

    // File addresses always have a host, possibly empty, and never a port or user information.
    bool parse_file() {
        url_.host = "";
        if (!at_slash()) {  // "file:x"
            parse_path();
            return true;
        }
        ++p_;
        if (!at_slash()) {  // "file:/x"
            parse_path();
            return true;
        }
        ++p_;
        std::size_t start = p_;
        while (!done() && !at_slash() && in_[p_] != '?' && in_[p_] != '#') ++p_;
        std::string_view buffer = in_.substr(start, p_ - start);
        if (is_drive_letter(buffer)) {
            p_ = start;  // "file://C:/x": the drive letter belongs to the path
            parse_path();
            return true;
        }
        if (!buffer.empty()) {
            // The buffer still includes any ':' or '@', and parse_host forbids both in a domain,
            // which is how a port or user information makes a file address fail.
            auto host = parse_host(buffer, true);
            if (!host) return false;
            url_.host = (*host == "localhost") ? "" : *host;
        }
        parse_path_start();
        return true;
    }

    // Expects p_ just after the slashes and leaves it on the character that ended the authority,
    // or at the end of input.
    bool parse_authority() {
        std::size_t start = p_;
        while (!done() && !at_slash() && in_[p_] != '?' && in_[p_] != '#') ++p_;
        std::string_view authority = in_.substr(start, p_ - start);
        // The last '@' separates the host. Earlier ones belong to the user information and are
        // encoded, so "a@b@c" gives the user "a%40b" and the host "c".
        auto at_sign = authority.rfind('@');
        if (at_sign != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at_sign);
            auto colon = userinfo.find(':');
            // substr with npos takes the whole text, so user information without ':' is all
            // username.
            encode_into(url_.username, userinfo.substr(0, colon), EncodeSet::userinfo);
            if (colon != std::string_view::npos)
                encode_into(url_.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
            authority.remove_prefix(at_sign + 1);
            if (authority.empty()) return false;
        }
        // The port starts at the first ':' outside brackets.
        std::size_t colon = std::string_view::npos;
        bool brackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[') brackets = true;
            if (authority[i] == ']') brackets = false;
            if (authority[i] == ':' && !brackets) {
                colon = i;
                break;
            }
        }
        std::string_view host_text = authority.substr(0, colon);
        if (host_text.empty() && (special_ || colon != std::string_view::npos)) return false;
        auto host = parse_host(host_text, special_);
        if (!host) return false;
        url_.host = std::move(*host);
        if (colon != std::string_view::npos) {
            std::string_view digits = authority.substr(colon + 1);
            // A ':' with nothing after it is accepted and leaves the port unset.
            if (!digits.empty()) {
                std::uint32_t port = 0;
                for (char c : digits) {
                    if (!is_digit(c)) return false;
                    port = port * 10 + static_cast<std::uint32_t>(c - '0');
                    // Checking after each digit keeps the sum far from overflow, however many
                    // digits follow.
                    if (port > 65535) return false;
                }
                if (default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
            }
        }
        return true;
    }

    void shorten() {
        if (url_.scheme == "file" && segments_.size() == 1 && segments_[0].size() == 2 &&
            is_alpha(segments_[0][0]) && segments_[0][1] == ':')
            return;
        if (!segments_.empty()) segments_.pop_back();
    }

    void parse_path_start() {
        if (special_) {
            if (at_slash()) ++p_;
        } else if (at_path_end()) {
            return;
        } else if (peek() == '/') {
            ++p_;
        }
        parse_path();
    }

    void parse_path() {
        for (;;) {
            std::size_t start = p_;
            while (!done() && !at_slash() && in_[p_] != '?' && in_[p_] != '#') ++p_;
            std::string_view raw = in_.substr(start, p_ - start);
            bool more = at_slash();
            if (is_double_dot(raw)) {
                shorten();
                // A final "." or ".." names a directory, so an empty segment is added to keep the
                // trailing slash: "/a/b/.." becomes "/a/".
                if (!more) segments_.emplace_back();
            } else if (is_single_dot(raw)) {
                if (!more) segments_.emplace_back();
            } else {
                std::string segment;
                encode_into(segment, raw, EncodeSet::path);
                // The path set leaves ':' and '|' alone, so the test still works on the encoded
                // segment. Only the first segment of a file path can be a drive.
                if (url_.scheme == "file" && segments_.empty() && is_drive_letter(segment)) segment[1] = ':';
                segments_.push_back(std::move(segment));
            }
            if (!more) return;
            ++p_;
        }
    }

    void parse_opaque_path() {
        std::size_t start = p_;
        while (!at_path_end()) ++p_;
        std::string_view raw = in_.substr(start, p_ - start);
        // A space right before the query or fragment is escaped, so that it is not lost once the
        // query or fragment goes.
        const bool space_before_rest = !done() && raw.ends_with(' ');
        if (space_before_rest) raw.remove_suffix(1);
        encode_into(url_.path, raw, EncodeSet::c0);
        if (space_before_rest) url_.path += "%20";
        opaque_ = true;
    }

    void parse_query_and_fragment() {
        if (peek() == '?') {
            std::size_t start = ++p_;
            while (!done() && in_[p_] != '#') ++p_;
            // Set even when nothing follows the '?', so "x?" keeps an empty query and serialises
            // with its '?'.
            url_.query.emplace();
            encode_into(*url_.query, in_.substr(start, p_ - start),
                        special_ ? EncodeSet::special_query : EncodeSet::query);
        }
        if (peek() == '#') {
            url_.fragment.emplace();
            // Takes everything to the end, so further '#' characters stay in the fragment
            // unencoded.
            encode_into(*url_.fragment, in_.substr(p_ + 1), EncodeSet::fragment);
            p_ = in_.size();
        }
    }

    void finish_path() {
        // An opaque path was written straight into the Url and has no segments.
        if (opaque_) return;
        for (const auto& s : segments_) {
            // A '/' comes before each segment, so one empty segment gives "/" and no segments give
            // an empty path.
            url_.path += '/';
            url_.path += s;
        }
    }

    // A view of the string held by parse(), which must outlive the Parser.
    std::string_view in_;
    Url& url_;
    std::size_t p_ = 0;
    bool special_ = false;
    bool opaque_ = false;
    // Already encoded segments without their slashes.
    std::vector<std::string> segments_;
};

}  // namespace

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            // A password without a username still needs its ':', giving ":pw@host".
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
        out += "/.";  // keeps "//x" in a host-less path from reading as an authority
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::host_text() const {
    return host.value_or("");
}

std::optional<Url> parse(std::string_view text) {
    // Checked up front, so invalid bytes fail the whole address instead of being percent-encoded.
    if (!valid_utf8(text)) return std::nullopt;
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
    std::string input;
    input.reserve(text.size());
    // Tabs and line breaks are dropped everywhere, even inside the scheme or host, so "ht\ntps:"
    // reads as "https:". This must happen before parsing, as the Parser does not skip them.
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    if (!Parser(input, url).run()) return std::nullopt;
    return url;
}

}  // namespace weburl
