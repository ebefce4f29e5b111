#include "builtin.hpp"

#include "app_info.hpp"
#include "channel_data.hpp"
#include "event.hpp"
#include "image.hpp"
#include "menu.hpp"
#include "path.hpp"
#include "resources.hpp"
#include "webview.hpp"
#include "window.hpp"

namespace wsh {

std::string unknown_facility_command(std::string_view facility, std::string_view command) {
    return "command " + std::string(command) + " not found in plugin " + std::string(facility);
}

std::vector<std::unique_ptr<Facility>> make_builtin_facilities(detail::AppImpl& app) {
    std::vector<std::unique_ptr<Facility>> all;
    all.push_back(std::make_unique<PathFacility>());
    all.push_back(std::make_unique<EventFacility>(app));
    all.push_back(std::make_unique<WindowFacility>());
    all.push_back(std::make_unique<WebviewFacility>());
    all.push_back(std::make_unique<AppFacility>());
    all.push_back(std::make_unique<ResourcesFacility>());
    all.push_back(std::make_unique<ImageFacility>());
    all.push_back(std::make_unique<MenuFacility>());
    all.push_back(std::make_unique<ChannelFacility>());
    return all;
}

}  // namespace wsh
