// The setup hook: builds the main window once the event loop starts.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "src/startup.hpp"
#include "weburl/url.hpp"
#include "wsh/app.hpp"

namespace velmo {

wsh::Result<void> setup_app(const SetupContext& setup, wsh::App& app);

// Two lower-case bytes from LC_ALL, LC_MESSAGES or LANG, or empty.
std::string boot_language(const EnvReader& env = read_env);

// The address as a web address (its parsed scheme http or https), or nullopt. The main window's
// address and its permission policy are decided from this, never from the raw text, so every start
// address that the start-address rule accepts opens the platform page.
std::optional<weburl::Url> web_address_of(std::string_view address);

// What the main window loads first: the parsed web address, or the app-local page for any other
// address; fails with "invalid start address" for text that begins "http" and does not parse.
wsh::Result<wsh::PageAddress> main_window_address(std::string_view first);

// The host of the start address as the URL parser writes it; absent when it has none.
std::optional<std::string> policy_host_of(std::string_view start_address);

enum class PermissionKind { Geolocation, UserMedia, Other };

// Whether a permission request of the page at `page_address` is granted.
bool permission_granted(PermissionKind kind, std::optional<std::string_view> page_address,
                        const std::optional<std::string>& policy_host);

void enable_webrtc(WebKitWebView* view);
void connect_permission_handler(WebKitWebView* view, std::optional<std::string> policy_host);

}  // namespace velmo
