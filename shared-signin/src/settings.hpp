// Build settings of the shared sign-in; every application of the platform builds it with the same values.
#pragma once

#include <string_view>

namespace velmo::signin {

// The https origin of the platform (scheme and host, maybe a port; no trailing "/").
std::string_view platform_origin();
// The secret-store service identifier shared by the platform's desktop applications.
std::string_view signin_service();

}  // namespace velmo::signin
