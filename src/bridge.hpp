// The bridge script injected into every window, and the prefixes that carry its start values.
#pragma once

#include <string>
#include <string_view>

namespace velmo {

// A double-quoted JavaScript string literal holding `text`: quotes, backslashes and the
// common controls escaped; combining marks and non-printable characters as \u{...}.
std::string quote_js(std::string_view text);

// The compiled-in bridge script, with the platform domain filled in (built once).
const std::string& bridge_script();

// The main window's script: start address, boot language, then the bridge script.
std::string main_window_init_script(std::string_view start_address, std::string_view boot_language);
// A second window's script: the panel address as the URL parser serialises it, then the bridge.
std::string second_window_init_script();
// The same with a given panel address text.
std::string second_window_init_script(std::string_view serialised_panel_address);

}  // namespace velmo
