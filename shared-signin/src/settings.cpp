#include "shared-signin/src/settings.hpp"

#include "velmo_build_settings.hpp"

namespace velmo::signin {

std::string_view platform_origin() {
    return build::kPlatformOrigin;
}
std::string_view signin_service() {
    return build::kSigninService;
}

}  // namespace velmo::signin
