#include "event.hpp"

#include "common.hpp"
#include "shell/detail/app_impl.hpp"
#include "shell/detail/events.hpp"

namespace wsh {

void EventFacility::handle(std::string_view command, Invoke& call) {
    const std::string full = "plugin:event|" + std::string(command);
    const bool known =
        command == "listen" || command == "unlisten" || command == "emit" || command == "emit_to";
    if (!known) return call.reply.err(unknown_facility_command(name(), command));
    auto event = facility_args::text(call, "event");
    if (!event) return call.reply.err(facility_args::unusable(call, full, "event"));
    if (!detail::valid_event_name(*event)) return call.reply.err("invalid event name");
    const std::string& label = call.window->label();

    if (command == "listen")
        return call.reply.answer(
            app_.events().listen(label, *event).map([](std::uint64_t id) { return Json(id); }));
    if (command == "unlisten") {
        const Json* id = facility_args::value(call, "eventId");
        auto number = id ? facility_args::whole(*id) : std::nullopt;
        if (!number || *number < 1) return call.reply.err(facility_args::unusable(call, full, "eventId"));
        app_.events().unlisten(label, static_cast<std::uint64_t>(*number));
        return call.reply.ok(nullptr);
    }
    const Json* payload = facility_args::value(call, "payload");
    const Json null_payload;
    const Json& body = payload ? *payload : null_payload;
    // Answered once the listening pages have run their handlers; a page that could not take the
    // event makes it a failure.
    auto answer = [reply = call.reply](Result<void> delivered) {
        reply.answer(delivered.map([] { return Json(nullptr); }));
    };
    if (command == "emit")
        return app_.deliver_event(app_.events().listeners_of(*event), *event, body, answer);
    // emit_to: a label, or an object carrying one.
    std::optional<std::string> target = facility_args::text(call, "target");
    if (const Json* t = facility_args::value(call, "target"); !target && t && t->is_object()) {
        auto it = t->find("label");
        if (it != t->end() && it->is_string()) target = it->get<std::string>();
    }
    if (!target) return call.reply.err(facility_args::unusable(call, full, "target"));
    if (!app_.events().listens(*target, *event)) return call.reply.ok(nullptr);
    app_.deliver_event({*target}, *event, body, answer);
}

}  // namespace wsh
