// The built-in facilities, in the order the application registers them.
#pragma once

#include <memory>
#include <vector>

#include "facility.hpp"

namespace wsh::detail {
class AppImpl;
}

namespace wsh {

std::vector<std::unique_ptr<Facility>> make_builtin_facilities(detail::AppImpl& app);

}  // namespace wsh
