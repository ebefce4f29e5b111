#include "event.hpp"

#include "common.hpp"
#include "detail/app_impl.hpp"
#include "detail/events.hpp"
#include "detail/json_text.hpp"

namespace wsh {

void EventFacility::handle(std::string_view command, Invoke& call) {
    const bool known =
        command == "listen" || command == "unlisten" || command == "emit" || command == "emit_to";
    if (!known) return call.reply.err(unknown_facility_command(name(), command));
    auto event = facility_args::text(call, "event");
    if (!event) return call.reply.err(event.error());
    if (!detail::valid_event_name(*event)) return call.reply.err("invalid event name");
    const std::string& label = call.window->label();

    if (command == "listen")
        return call.reply.answer(
            app_.events().listen(label, *event).map([](std::uint64_t id) { return Json(id); }));
    if (command == "unlisten") {
        auto id = facility_args::id(call, "eventId");
        if (!id) return call.reply.err(id.error());
        app_.events().unlisten(label, *id);
        return call.reply.ok(nullptr);
    }
    const Json* payload = args::lookup(call, "payload");
    const std::string body = detail::compact_json(payload ? *payload : Json(nullptr));
    // Answered once the listening pages have run their handlers; a page that could not take the
    // event makes it a failure.
    auto answer = [reply = call.reply](Result<void> delivered) {
        reply.answer(delivered.map([] { return Json(nullptr); }));
    };
    if (command == "emit")
        return app_.deliver_event(app_.events().listeners_of(*event), *event, body, answer);
    // emit_to: a label, or an object carrying one.
    auto target = facility_args::required(call, "target", [](const Json& t) -> std::optional<std::string> {
        if (t.is_string()) return t.get<std::string>();
        if (!t.is_object()) return std::nullopt;
        auto it = t.find("label");
        if (it == t.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    });
    if (!target) return call.reply.err(target.error());
    if (!app_.events().listens(*target, *event)) return call.reply.ok(nullptr);
    app_.deliver_event({*target}, *event, body, answer);
}

}  // namespace wsh
