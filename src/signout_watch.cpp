#include "src/signout_watch.hpp"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "shared-signin/src/shared_dir.hpp"
#include "src/signin_common.hpp"
#include "weburl/url.hpp"

namespace velmo {

namespace {

struct WatchCapture {
    std::shared_ptr<wsh::Window> main;
    std::string start;
};

void signout_watch_thread(WatchCapture capture) {
    // Named, so that a look at the process shows whether the watch runs.
    pthread_setname_np(pthread_self(), "signout-watch");
    for (;;) {
        std::this_thread::sleep_for(kWatchInterval);
        if (!check_signed_out_elsewhere(*capture.main, capture.start)) return;
    }
}

}  // namespace

void on_window_focus(wsh::Window& main, const std::string& start, const wsh::WindowEvent& event) {
    if (event.kind != wsh::WindowEvent::Kind::Focused) return;
    (void)check_signed_out_elsewhere(main, start);
}

bool check_signed_out_elsewhere(wsh::Window& main, const std::string& start) {
    const std::int64_t stamp = signin::read_signed_out_at(signin::shared_dir());
    if (stamp > signin::LAST_SEEN_SIGNOUT.load()) {
        signin::LAST_SEEN_SIGNOUT.exchange(stamp);
        signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        (void)main.clear_website_data();
        if (auto parsed = weburl::parse(start)) return main.navigate(parsed->serialize()).has_value();
    }
    return main.url().has_value();
}

wsh::Result<void> start_signout_watch(const std::shared_ptr<wsh::Window>& main, const std::string& start) {
    // The focus handler holds the window weakly: it lives in the window's own listener list.
    std::weak_ptr<wsh::Window> weak = main;
    main->on_event([weak, start](const wsh::WindowEvent& event) {
        if (auto window = weak.lock()) on_window_focus(*window, start, event);
    });
    try {
        std::thread(signout_watch_thread, WatchCapture{main, start}).detach();
    } catch (const std::system_error&) {
        return wsh::fail("unable to start the sign-out watch thread");
    }
    return {};
}

}  // namespace velmo
