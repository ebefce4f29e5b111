#pragma once

#include "facility.hpp"

namespace wsh {

class PathFacility final : public Facility {
public:
    std::string_view name() const override { return "path"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
