#pragma once

#include "facility.hpp"

namespace wsh {

class MenuFacility final : public Facility {
public:
    std::string_view name() const override { return "menu"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
