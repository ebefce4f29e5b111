/*
 * Builds the JavaScript that windows are started with: assignments of start values to globals,
 * then the compiled-in bridge script. Inserted values go through quote_js, so a quote or line
 * break in one cannot end its string literal. The bridge text is prepared once, with the platform
 * domain filled in, and shared by the builders for main and second windows. The assignments come
 * first so that the values are set when the bridge runs.
 */
#include "src/bridge.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "src/settings.hpp"
#include "weburl/url.hpp"

extern const std::uint8_t velmo_bridge_js[];

namespace velmo {

namespace {

// Where the script text takes the platform domain; the bare file stays valid script.
constexpr std::string_view kDomainPlaceholder = "/*@PLATFORM_DOMAIN@*/\"\"";

bool escaped_as_code_point(UChar32 c) {
    // A combining mark written as it is would join the character or quote before it. No such mark
    // lies below U+0300, so the lookup is skipped there.
    if (c >= 0x300 && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (static_cast<UCharCategory>(u_charType(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
            return true;
        case U_SPACE_SEPARATOR:
            return c != 0x20;
        default:
            return false;
    }
}

void append_code_point_escape(std::string& out, UChar32 c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out += buffer;
}

void append_utf8(std::string& out, UChar32 c) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
    if (error) return;
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

std::string quote_js(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // U8_NEXT counts in 32 bits, so it gets a window of at most one character's length,
        // whatever the size of the text. A sequence cut off at the end counts as ill-formed.
        const auto chunk = static_cast<int32_t>(std::min<std::size_t>(U8_MAX_LENGTH, text.size() - i));
        int32_t used = 0;
        UChar32 c = 0;
        U8_NEXT(bytes + i, used, chunk, c);
        i += static_cast<std::size_t>(used);
        if (c < 0) c = 0xFFFD;  // ill-formed UTF-8 reads as the replacement character
        // In these cases continue moves on to the next character; only the default reaches the
        // general check below.
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case 0:
                // "\0" before a digit would read as an octal escape.
                if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    out += "\\u{0}";
                } else {
                    out += "\\0";
                }
                continue;
            default:
                break;
        }
        if (escaped_as_code_point(c)) {
            append_code_point_escape(out, c);
        } else {
            append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

const std::string& bridge_script() {
    static const std::string script = [] {
        // No length is passed, so the compiled-in script must end with a zero byte.
        std::string text(reinterpret_cast<const char*>(velmo_bridge_js));
        // Each block of the script takes the domain where it needs it.
        const std::string domain = quote_js(platform_domain());
        // The search resumes after the inserted domain, so the replacement is never scanned itself
        // and the loop ends.
        for (auto at = text.find(kDomainPlaceholder); at != std::string::npos;
             at = text.find(kDomainPlaceholder, at + domain.size())) {
            text.replace(at, kDomainPlaceholder.size(), domain);
        }
        return text;
    }();
    return script;
}

std::string main_window_init_script(std::string_view start_address, std::string_view boot_language) {
    return "window.__VL_PANEL_URL=" + quote_js(start_address) + ";\n" +
           "window.__VL_BOOT_LANG=" + quote_js(boot_language) + ";\n" + bridge_script();
}

std::string second_window_init_script(std::string_view serialised_panel_address) {
    return "window.__VL_PANEL_URL=" + quote_js(serialised_panel_address) + ";\n" + bridge_script();
}

std::string second_window_init_script() {
    const auto& panel = panel_url();
    // An address that did not parse has no serialised form, so its plain text is used instead.
    return second_window_init_script(panel ? panel->serialize() : panel_address());
}

}  // namespace velmo
