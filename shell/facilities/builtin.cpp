#include "builtin.hpp"

#include <glib.h>

#include "detail/app_impl.hpp"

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

namespace {

// The program file, for the "resource" base directory.
std::string executable_path() {
    gchar* path = g_file_read_link("/proc/self/exe", nullptr);
    std::string out(path ? path : "");
    g_free(path);
    return out;
}

}  // namespace

std::string unknown_facility_command(std::string_view facility, std::string_view command) {
    return "command " + std::string(command) + " not found in plugin " + std::string(facility);
}

std::vector<std::unique_ptr<Facility>> make_builtin_facilities(detail::AppImpl& app) {
    // Images and menus are resources of one table, so one close releases either.
    auto resources = std::make_shared<ResourceTable>();
    app.add_page_gone_listener([resources](const std::string& label) { resources->forget(label); });
    std::vector<std::unique_ptr<Facility>> all;
    all.push_back(
        std::make_unique<PathFacility>(BaseDirectories{app.context().config.identifier, executable_path()}));
    all.push_back(std::make_unique<EventFacility>(app));
    all.push_back(std::make_unique<WindowFacility>());
    all.push_back(std::make_unique<WebviewFacility>());
    all.push_back(std::make_unique<AppFacility>(app));
    all.push_back(std::make_unique<ResourcesFacility>(resources));
    all.push_back(std::make_unique<ImageFacility>(resources));
    all.push_back(std::make_unique<MenuFacility>(app, resources));
    all.push_back(std::make_unique<ChannelFacility>());
    return all;
}

}  // namespace wsh
