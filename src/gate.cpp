#include "src/gate.hpp"

#include "src/settings.hpp"

namespace velmo {

bool same_platform_host(const weburl::Url& address, const weburl::Url& panel) {
    return address.scheme == "https" && address.host && panel.host && *address.host == *panel.host;
}

wsh::Result<CallPage> call_page(const wsh::Invoke& call) {
    if (!call.window) return wsh::fail("the call did not come from a window");
    return CallPage{*call.window, call.page, call.page_serial};
}

bool is_own_page(const CallPage& page) {
    const auto& panel = panel_url();
    if (!panel) return false;
    const auto address = weburl::parse(page.address);
    if (!address) return false;
    if (!same_platform_host(*address, *panel) || page.window.label() != "main") return false;
    // A page that has gone since its call arrived is no longer the application's own.
    return page.window.alive() && page.window.page_serial() == page.serial;
}

namespace {

wsh::Result<wsh::Json> show_own_page(const CallPage& page) {
    if (!is_own_page(page)) return wsh::fail("gate: not the application's own page");
    if (auto shown = page.window.show(); !shown) return wsh::fail(shown.error());
    return wsh::Json(nullptr);
}

}  // namespace

wsh::Result<wsh::Json> velmo_gate_open(const CallPage& page) {
    return show_own_page(page);
}

wsh::Result<wsh::Json> velmo_gate_show(const CallPage& page) {
    return show_own_page(page);
}

wsh::Result<wsh::Json> velmo_app_ready(const CallPage& page) {
    if (!is_own_page(page)) return wsh::fail("ready: not the application's own page");
    return wsh::Json(nullptr);
}

}  // namespace velmo
