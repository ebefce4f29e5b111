#include "webview.hpp"

#include "shell/app.hpp"

namespace wsh {

void WebviewFacility::handle(std::string_view command, Invoke& call) {
    if (command == "get_all_webviews") {
        // One web view per window, labelled as its window.
        Json all = Json::array();
        for (const auto& window : call.app->windows())
            all.push_back(Json{{"label", window->label()}, {"windowLabel", window->label()}});
        return call.reply.ok(all);
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
