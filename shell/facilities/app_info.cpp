#include "app_info.hpp"

#include <cstdlib>

#include "common.hpp"
#include "detail/app_impl.hpp"
#include "detail/events.hpp"
#include "wsh/app.hpp"

namespace wsh {

namespace {

// Application events live beside page events, under a prefix of their own.
std::string app_event(std::string_view name) {
    return "app://" + std::string(name);
}

}  // namespace

Json bundle_type_of(const char* appimage_variable) {
    if (appimage_variable && *appimage_variable) return "appimage";
    return nullptr;
}

void AppFacility::handle(std::string_view command, Invoke& call) {
    const Context& context = call.app->context();
    if (command == "name") return call.reply.ok(context.package.name);
    if (command == "version") return call.reply.ok(context.package.version.to_string());
    if (command == "identifier") return call.reply.ok(context.config.identifier);
    if (command == "shell_version") return call.reply.ok(std::string(kShellVersion));
    if (command == "supports_multiple_windows") return call.reply.ok(true);
    if (command == "bundle_type") return call.reply.ok(bundle_type_of(std::getenv("APPIMAGE")));
    if (command == "register_listener") {
        auto event = facility_args::text(call, "event");
        if (!event) return call.reply.err(event.error());
        if (!detail::valid_event_name(*event)) return call.reply.err("invalid event name");
        return call.reply.answer(
            app_.events().listen(call.window->label(), app_event(*event)).map([](std::uint64_t id) {
                return Json(id);
            }));
    }
    if (command == "remove_listener") {
        auto event = facility_args::text(call, "event");
        if (!event) return call.reply.err(event.error());
        auto id = facility_args::id(call, "id");
        if (!id) return call.reply.err(id.error());
        app_.events().unlisten(call.window->label(), *id);
        return call.reply.ok(nullptr);
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
