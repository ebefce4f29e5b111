#pragma once

#include "facility.hpp"

namespace wsh {

class WindowFacility final : public Facility {
public:
    std::string_view name() const override { return "window"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
