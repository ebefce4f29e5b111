#include "src/window_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "src/bridge.hpp"
#include "src/gate.hpp"
#include "src/proc.hpp"
#include "src/settings.hpp"
#include "weburl/url.hpp"
#include "wsh/ui.hpp"

namespace velmo {

namespace {

constexpr std::size_t kMaxLabel = 48;
constexpr const char* kDefaultLabel = "velmo-game";
constexpr const char* kDefaultTitle = "ولمو";

bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

wsh::Result<std::string> own_program_path() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return wsh::fail(std::strerror(errno));
    if (static_cast<std::size_t>(length) >= buffer.size()) return wsh::fail(std::strerror(ENAMETOOLONG));
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

double clamp_size(std::optional<double> value, double fallback, double minimum, double maximum) {
    double size = value.value_or(fallback);
    size = std::max(minimum, size);
    return std::min(maximum, size);
}

wsh::Size resize_size(std::optional<double> width, std::optional<double> height) {
    return {clamp_size(width, 1280, 320, 7680), clamp_size(height, 800, 240, 4320)};
}

wsh::Size second_window_size(std::optional<double> width, std::optional<double> height) {
    return {clamp_size(width, 1280, 480, 7680), clamp_size(height, 800, 360, 4320)};
}

std::string clean_label(const std::optional<std::string>& label) {
    const std::string& source = label ? *label : std::string(kDefaultLabel);
    std::string kept;
    for (char c : source) {
        if (kept.size() == kMaxLabel) break;
        if (label_char(c)) kept += c;
    }
    return kept.empty() ? std::string(kDefaultLabel) : kept;
}

wsh::Result<wsh::Json> velmo_window_ctl(wsh::Window& window, const std::string& op,
                                        std::optional<double> width, std::optional<double> height) {
    const wsh::Size size = resize_size(width, height);
    wsh::Result<void> outcome;
    if (op == "size") {
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        outcome = window.set_inner_size(size);
        if (outcome) (void)window.center();
    } else if (op == "close") {
        outcome = window.close();
    } else if (op == "front") {
        (void)window.show();
        outcome = window.focus();
    } else if (op == "framed") {
        outcome = window.set_decorations(true);
    } else if (op == "frameless") {
        outcome = window.set_decorations(false);
    } else if (op == "maximize") {
        outcome = window.maximize();
    } else if (op == "fullscreen") {
        outcome = window.set_fullscreen(true);
    } else {
        return wsh::fail("velmo_window_ctl: unknown op");
    }
    if (!outcome) return wsh::fail(outcome.error());
    return wsh::Json(nullptr);
}

wsh::Result<wsh::Json> velmo_open_window(wsh::App& app, const std::string& url, std::optional<double> width,
                                         std::optional<double> height,
                                         const std::optional<std::string>& label,
                                         const std::optional<std::string>& title) {
    const auto& panel = panel_url();
    if (!panel) return wsh::fail("velmo_open_window: no panel address");
    const auto address = weburl::parse(url);
    if (!address) return wsh::fail("velmo_open_window: bad address");
    if (!same_platform_host(*address, *panel)) return wsh::fail("velmo_open_window: foreign host refused");

    wsh::WindowSpec request;
    request.label = clean_label(label);
    request.title = title ? *title : std::string(kDefaultTitle);
    request.inner_size = second_window_size(width, height);
    request.focused = true;
    request.focus_webview = true;
    request.address = wsh::PageAddress::remote(address->serialize());
    request.init_scripts = {second_window_init_script(panel->serialize())};

    // Look-up and build are one step on the UI thread: two calls with the same new label must not
    // both find none and then race to build it.
    auto outcome = wsh::ui::call<wsh::Result<void>>([&app, &request]() -> wsh::Result<void> {
        if (auto existing = app.window(request.label); existing && existing->alive()) {
            (void)existing->show();
            (void)existing->focus();
            return {};
        }
        auto built = app.build_window(std::move(request));
        if (!built) return wsh::fail(built.error());
        if (*built) (void)(*built)->focus();
        return {};
    });
    if (!outcome) return wsh::fail(outcome.error());
    if (!*outcome) return wsh::fail(outcome->error());
    return wsh::Json(nullptr);
}

wsh::Result<wsh::Json> velmo_open_app_window(const std::string& url) {
    const auto& panel = panel_url();
    if (!panel) return wsh::fail("velmo_open_app_window: no panel address");
    const auto address = weburl::parse(url);
    if (!address) return wsh::fail("bad address");
    if (!same_platform_host(*address, *panel)) return wsh::fail("foreign host refused");
    auto program = own_program_path();
    if (!program) return wsh::fail(program.error());
    auto started = proc::start_unwaited({*program, address->serialize()}, proc::Streams::Inherit);
    if (!started) return wsh::fail(started.error());
    return wsh::Json(nullptr);
}

}  // namespace velmo
