#include "app_info.hpp"

#include "shell/app.hpp"

namespace wsh {

void AppFacility::handle(std::string_view command, Invoke& call) {
    const Context& context = call.app->context();
    if (command == "name") return call.reply.ok(context.package.name);
    if (command == "version") return call.reply.ok(context.package.version.to_string());
    if (command == "identifier") return call.reply.ok(context.config.identifier);
    if (command == "supports_multiple_windows") return call.reply.ok(true);
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
