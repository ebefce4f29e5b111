#pragma once

#include "facility.hpp"

namespace wsh {

class ImageFacility final : public Facility {
public:
    std::string_view name() const override { return "image"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
