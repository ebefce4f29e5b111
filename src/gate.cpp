#include "src/gate.hpp"

#include "src/settings.hpp"

namespace velmo {

bool same_platform_host(const weburl::Url& address, const weburl::Url& panel) {
    return address.scheme == "https" && address.host && panel.host && *address.host == *panel.host;
}

bool is_own_page(wsh::Window& window) {
    const auto& panel = panel_url();
    if (!panel) return false;
    const auto current = window.url();
    if (!current) return false;
    const auto page = weburl::parse(*current);
    if (!page) return false;
    return same_platform_host(*page, *panel) && window.label() == "main";
}

namespace {

wsh::Result<wsh::Json> show_own_page(wsh::Window& window) {
    if (!is_own_page(window)) return wsh::fail("gate: not the application's own page");
    if (auto shown = window.show(); !shown) return wsh::fail(shown.error());
    return wsh::Json(nullptr);
}

}  // namespace

wsh::Result<wsh::Json> velmo_gate_open(wsh::Window& window) {
    return show_own_page(window);
}

wsh::Result<wsh::Json> velmo_gate_show(wsh::Window& window) {
    return show_own_page(window);
}

wsh::Result<wsh::Json> velmo_app_ready(wsh::Window& window) {
    if (!is_own_page(window)) return wsh::fail("ready: not the application's own page");
    return wsh::Json(nullptr);
}

}  // namespace velmo
