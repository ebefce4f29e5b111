#pragma once

#include <string_view>

#include "facility.hpp"

namespace wsh::detail {
class AppImpl;
}

namespace wsh {

// The window-shell layer's own version, which pages may ask for.
inline constexpr std::string_view kShellVersion = "0.9.0";

// How this program was delivered: "appimage" when it runs from an AppImage, else null.
Json bundle_type_of(const char* appimage_variable);

class AppFacility final : public Facility {
public:
    explicit AppFacility(detail::AppImpl& app) : app_(app) {}
    std::string_view name() const override { return "app"; }
    void handle(std::string_view command, Invoke& call) override;

private:
    detail::AppImpl& app_;
};

}  // namespace wsh
