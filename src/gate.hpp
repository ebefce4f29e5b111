// The own-page test and the commands it guards.
#pragma once

#include <cstdint>
#include <string>

#include "weburl/url.hpp"
#include "wsh/invoke.hpp"
#include "wsh/result.hpp"
#include "wsh/window.hpp"

namespace velmo {

// True for an https address whose host text equals the panel address's host text.
// Port, user information, path, query and fragment are free.
bool same_platform_host(const weburl::Url& address, const weburl::Url& panel);

// The page a call came from: its window, and the address and serial the page had when the call
// arrived. A later look at the window would judge whatever page it shows by then.
struct CallPage {
    wsh::Window& window;
    std::string address;
    std::uint64_t serial = 0;
};

// The call's page, as the channel admitted it; fails for a call that came from no window.
wsh::Result<CallPage> call_page(const wsh::Invoke& call);

// The calling window is the main window, the page that made the call is an https page of the
// platform host, and that page is still the one shown.
bool is_own_page(const CallPage& page);

wsh::Result<wsh::Json> velmo_gate_open(const CallPage& page);
wsh::Result<wsh::Json> velmo_gate_show(const CallPage& page);
wsh::Result<wsh::Json> velmo_app_ready(const CallPage& page);

}  // namespace velmo
