// Build settings of this application.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "weburl/url.hpp"

namespace velmo {

// The compiled-in panel page: the platform origin followed by the panel path.
const std::string& panel_address();
// The panel address parsed once; nullopt should it not parse.
const std::optional<weburl::Url>& panel_url();
// The platform's registrable domain.
std::string_view platform_domain();
// A second host of the platform's domain whose pages may call commands.
std::string_view second_host();
// The application identifier (reverse-domain, 27 characters).
std::string_view app_identifier();
// Where the sources were at build time (the bundle icons are recorded by absolute path).
std::string_view source_dir();

}  // namespace velmo
