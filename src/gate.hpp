// The own-page test and the commands it guards.
#pragma once

#include "weburl/url.hpp"
#include "wsh/result.hpp"
#include "wsh/window.hpp"

namespace velmo {

// True for an https address whose host text equals the panel address's host text.
// Port, user information, path, query and fragment are free.
bool same_platform_host(const weburl::Url& address, const weburl::Url& panel);

// The calling window is the main window and shows an https page of the platform host.
bool is_own_page(wsh::Window& window);

wsh::Result<wsh::Json> velmo_gate_open(wsh::Window& window);
wsh::Result<wsh::Json> velmo_gate_show(wsh::Window& window);
wsh::Result<wsh::Json> velmo_app_ready(wsh::Window& window);

}  // namespace velmo
