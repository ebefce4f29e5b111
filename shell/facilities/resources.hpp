#pragma once

#include <memory>

#include "facility.hpp"
#include "resource_table.hpp"

namespace wsh {

class ResourcesFacility final : public Facility {
public:
    explicit ResourcesFacility(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
    std::string_view name() const override { return "resources"; }
    void handle(std::string_view command, Invoke& call) override;

private:
    std::shared_ptr<ResourceTable> resources_;
};

}  // namespace wsh
