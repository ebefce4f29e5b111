#pragma once

#include "facility.hpp"

namespace wsh::detail {
class AppImpl;
}

namespace wsh {

// Events between pages and the layer: a page listens, the layer or a page emits.
class EventFacility final : public Facility {
public:
    explicit EventFacility(detail::AppImpl& app) : app_(app) {}
    std::string_view name() const override { return "event"; }
    void handle(std::string_view command, Invoke& call) override;

private:
    detail::AppImpl& app_;
};

}  // namespace wsh
