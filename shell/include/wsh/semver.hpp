// Semantic versions ("1.2.3-rc.1+build.5") as the package details carry them.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace wsh {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre, build;
    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

}  // namespace wsh
