#include "resources.hpp"

#include "common.hpp"
#include "wsh/window.hpp"

namespace wsh {

void ResourcesFacility::handle(std::string_view command, Invoke& call) {
    if (command != "close") return call.reply.err(unknown_facility_command(name(), command));
    auto rid = facility_args::rid(call);
    if (!rid) return call.reply.err(rid.error());
    if (!resources_->close(call.window->label(), *rid))
        return call.reply.err("resources: no resource with id " + std::to_string(*rid));
    call.reply.ok(nullptr);
}

}  // namespace wsh
