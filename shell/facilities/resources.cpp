#include "resources.hpp"

namespace wsh {

void ResourcesFacility::handle(std::string_view command, Invoke& call) {
    // Nothing is held for pages yet, so closing a resource has nothing to release.
    if (command == "close") {
        call.reply.ok(nullptr);
        return;
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
