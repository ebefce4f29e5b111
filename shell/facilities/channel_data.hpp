#pragma once

#include "facility.hpp"

namespace wsh {

class ChannelFacility final : public Facility {
public:
    std::string_view name() const override { return "__channel"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
