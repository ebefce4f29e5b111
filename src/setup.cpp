#include "src/setup.hpp"

#include <glib.h>

#include <iostream>

#include "src/bridge.hpp"
#include "src/downloads.hpp"
#include "src/signin_common.hpp"
#include "src/signout_watch.hpp"
#include "src/startup_signin.hpp"
#include "weburl/url.hpp"
#include "wsh/signals.hpp"

namespace velmo {

namespace {

gboolean webview_permission_policy(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    const auto* policy_host = static_cast<const std::optional<std::string>*>(data);
    PermissionKind kind = PermissionKind::Other;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        kind = PermissionKind::Geolocation;
    else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        kind = PermissionKind::UserMedia;
    // The page that asks is the one shown, not one still loading.
    const std::string shown = wsh::shown_address(view);
    std::optional<std::string_view> page;
    if (!shown.empty()) page = shown;
    if (permission_granted(kind, page, *policy_host))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

std::string boot_language(const EnvReader& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env(name);
        if (!value) continue;
        const std::string kept = value->substr(0, value->find_first_of("_.-@"));
        gchar* lower = g_utf8_strdown(kept.data(), static_cast<gssize>(kept.size()));
        std::string result(lower);
        g_free(lower);
        if (result.size() == 2) return result;
    }
    return "";
}

std::optional<weburl::Url> web_address_of(std::string_view address) {
    auto parsed = weburl::parse(address);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
    return parsed;
}

wsh::Result<wsh::PageAddress> main_window_address(std::string_view first) {
    if (auto web = web_address_of(first)) return wsh::PageAddress::remote(web->serialize());
    // Meant as a web address but unreadable: nothing sensible to show.
    if (first.starts_with("http") && !weburl::parse(first)) return wsh::fail("invalid start address");
    return wsh::PageAddress::local("index.html");
}

std::optional<std::string> policy_host_of(std::string_view start_address) {
    auto parsed = weburl::parse(start_address);
    if (!parsed || !parsed->host) return std::nullopt;
    return parsed->host;
}

bool permission_granted(PermissionKind kind, std::optional<std::string_view> page_address,
                        const std::optional<std::string>& policy_host) {
    if (!page_address || !policy_host) return false;
    auto page = weburl::parse(*page_address);
    if (!page || !page->host || *page->host != *policy_host) return false;
    return kind == PermissionKind::Geolocation || kind == PermissionKind::UserMedia;
}

void enable_webrtc(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!settings) return;
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

void connect_permission_handler(WebKitWebView* view, std::optional<std::string> policy_host) {
    wsh::connect_owned(view, "permission-request", G_CALLBACK(webview_permission_policy),
                       std::make_unique<std::optional<std::string>>(std::move(policy_host)));
}

wsh::Result<void> setup_app(const SetupContext& setup, wsh::App& app) {
    app.manage(std::make_shared<UpdateSlot>());
    app.manage(std::make_shared<SorvanSlot>());

    const std::string first = startup_signin(setup.start);

    auto address = main_window_address(first);
    if (!address) return wsh::fail(address.error());

    const std::string lang = boot_language();

    wsh::WindowSpec spec;
    spec.label = "main";
    spec.title = setup.title;
    spec.inner_size = {1280, 800};
    spec.min_inner_size = wsh::Size{480, 360};
    spec.maximized = true;
    spec.visible = true;
    spec.address = std::move(*address);
    spec.init_scripts = {main_window_init_script(setup.start, lang)};
    spec.drag_drop_handler = false;
    auto window = app.build_window(std::move(spec));
    if (!window) return wsh::fail(window.error());

    (void)(*window)->with_webview(enable_webrtc);
    if (web_address_of(setup.start)) {
        auto host = policy_host_of(setup.start);
        (void)(*window)->with_webview(
            [host](WebKitWebView* view) { connect_permission_handler(view, host); });
    }

    // The watch uses the start address, never the hand-off address.
    if (shared_signin_enabled()) {
        if (auto watching = start_signout_watch(*window, setup.start); !watching) return watching;
    }
    return {};
}

}  // namespace velmo
