#pragma once

#include "facility.hpp"

namespace wsh {

class AppFacility final : public Facility {
public:
    std::string_view name() const override { return "app"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
