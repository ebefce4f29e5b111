// Language tags, as every desktop application of the platform reads them.
#pragma once

#include <string_view>

namespace velmo::signin {

// True when the tag's primary language subtag is Persian (fa, fas, per, pes, prs; any ASCII case).
bool is_persian_tag(std::string_view tag);

}  // namespace velmo::signin
