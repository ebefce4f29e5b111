/*
 * Reduces a language tag or locale name to its lower-case first part and looks that up in a short
 * list.
 */
#include "shared-signin/src/locale.hpp"

#include "shared-signin/src/text.hpp"

#include <array>
#include <string>

namespace velmo::signin {

bool is_persian_tag(std::string_view tag) {
    tag = trim_white_space(tag);
    const std::size_t cut = tag.find_first_of("-.@_");
    // "fa_IR.UTF-8" is cut to "fa". Without a separator the count is npos and the whole tag is
    // kept.
    std::string primary(tag.substr(0, cut));
    if (primary.empty()) return false;
    for (char& c : primary)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 5> kPersian = {"fa", "fas", "per", "pes", "prs"};
    for (auto code : kPersian)
        if (primary == code) return true;
    return false;
}

}  // namespace velmo::signin
