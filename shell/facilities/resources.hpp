#pragma once

#include "facility.hpp"

namespace wsh {

class ResourcesFacility final : public Facility {
public:
    std::string_view name() const override { return "resources"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
