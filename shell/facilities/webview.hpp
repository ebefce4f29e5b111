#pragma once

#include "facility.hpp"

namespace wsh {

class WebviewFacility final : public Facility {
public:
    std::string_view name() const override { return "webview"; }
    void handle(std::string_view command, Invoke& call) override;
};

}  // namespace wsh
