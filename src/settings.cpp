#include "src/settings.hpp"

#include "shared-signin/src/settings.hpp"
#include "velmo_build_settings.hpp"

namespace velmo {

const std::string& panel_address() {
    static const std::string address =
        std::string(signin::platform_origin()) + "/app/time-horlo?standalone=1&sv=1.0.0.9";
    return address;
}

const std::optional<weburl::Url>& panel_url() {
    static const std::optional<weburl::Url> parsed = weburl::parse(panel_address());
    return parsed;
}

std::string_view platform_domain() {
    return build::kPlatformDomain;
}
std::string_view second_host() {
    return build::kSecondHost;
}
std::string_view app_identifier() {
    return build::kAppIdentifier;
}
std::string_view source_dir() {
    return build::kSourceDir;
}

}  // namespace velmo
