#include "src/dispatch.hpp"

#include <exception>
#include <memory>
#include <string_view>

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"
#include "src/downloads.hpp"
#include "src/gate.hpp"
#include "src/speech.hpp"
#include "src/window_commands.hpp"

namespace velmo {

namespace {

using wsh::Invoke;
using wsh::Json;
using wsh::Result;
namespace args = wsh::args;

// Values taken from the call itself. Every page call comes through a window's single web view,
// so these hold for page calls; a call without them is answered, not crashed on.
Result<wsh::Window*> calling_window(const Invoke& call) {
    if (!call.window) return wsh::fail("the call did not come from a window");
    return call.window.get();
}

Result<wsh::App*> app_handle(const Invoke& call) {
    if (!call.app) return wsh::fail("the call has no application");
    return call.app;
}

// A download slot from the managed state. The setup hook registers both before any window exists.
template <class Slot>
Result<std::shared_ptr<Slot>> slot(const Invoke& call) {
    std::shared_ptr<Slot> found = call.app ? call.app->state<Slot>() : nullptr;
    if (!found) return wsh::fail("download slot not registered");
    return found;
}

// Commands whose bodies this build does not have yet. They still read their arguments first,
// so argument failures are exactly those of the finished command.
Result<Json> not_implemented() {
    return wsh::fail("not implemented");
}

// Each command reads its values in order (call first, then JSON arguments), stops at the first
// failure, and runs its body only when everything was read.

Result<Json> cmd_tts_speak(Invoke& call) {
    auto text = args::text(call, "text");
    if (!text) return wsh::fail(text.error());
    auto lang = args::opt_text(call, "lang");
    if (!lang) return wsh::fail(lang.error());
    auto rate = args::opt_f32(call, "rate");
    if (!rate) return wsh::fail(rate.error());
    return tts_speak(*text, *lang, *rate);
}

Result<Json> cmd_tts_stop(Invoke&) {
    return tts_stop();
}

Result<Json> cmd_tts_available(Invoke&) {
    return tts_available();
}

Result<Json> cmd_velmo_window_ctl(Invoke& call) {
    auto window = calling_window(call);
    if (!window) return wsh::fail(window.error());
    auto op = args::text(call, "op");
    if (!op) return wsh::fail(op.error());
    auto width = args::opt_f64(call, "width");
    if (!width) return wsh::fail(width.error());
    auto height = args::opt_f64(call, "height");
    if (!height) return wsh::fail(height.error());
    return velmo_window_ctl(**window, *op, *width, *height);
}

Result<Json> cmd_velmo_open_window(Invoke& call) {
    auto app = app_handle(call);
    if (!app) return wsh::fail(app.error());
    auto url = args::text(call, "url");
    if (!url) return wsh::fail(url.error());
    auto width = args::opt_f64(call, "width");
    if (!width) return wsh::fail(width.error());
    auto height = args::opt_f64(call, "height");
    if (!height) return wsh::fail(height.error());
    auto label = args::opt_text(call, "label");
    if (!label) return wsh::fail(label.error());
    auto title = args::opt_text(call, "title");
    if (!title) return wsh::fail(title.error());
    return velmo_open_window(**app, *url, *width, *height, *label, *title);
}

Result<Json> cmd_velmo_open_app_window(Invoke& call) {
    auto url = args::text(call, "url");
    if (!url) return wsh::fail(url.error());
    return velmo_open_app_window(*url);
}

Result<Json> cmd_velmo_gate_open(Invoke& call) {
    auto window = calling_window(call);
    if (!window) return wsh::fail(window.error());
    return velmo_gate_open(**window);
}

Result<Json> cmd_velmo_gate_show(Invoke& call) {
    auto window = calling_window(call);
    if (!window) return wsh::fail(window.error());
    return velmo_gate_show(**window);
}

Result<Json> cmd_velmo_app_ready(Invoke& call) {
    auto window = calling_window(call);
    if (!window) return wsh::fail(window.error());
    return velmo_app_ready(**window);
}

// Sign-in.

Result<Json> cmd_velmo_signin_state(Invoke& call) {
    auto window = calling_window(call);
    if (!window) return wsh::fail(window.error());
    return not_implemented();
}

Result<Json> cmd_velmo_signin_mint(Invoke& call) {
    auto window = calling_window(call);
    if (!window) return wsh::fail(window.error());
    auto access = args::text(call, "access");
    if (!access) return wsh::fail(access.error());
    return not_implemented();
}

Result<Json> cmd_velmo_signin_share(Invoke& call) {
    auto window = calling_window(call);
    if (!window) return wsh::fail(window.error());
    auto ticket = args::text(call, "ticket");
    if (!ticket) return wsh::fail(ticket.error());
    return not_implemented();
}

Result<Json> cmd_velmo_signin_forget(Invoke&) {
    return not_implemented();
}

Result<Json> cmd_velmo_signin_forget_here(Invoke& call) {
    auto window = calling_window(call);
    if (!window) return wsh::fail(window.error());
    return not_implemented();
}

// Downloads and updates.

Result<Json> cmd_velmo_update_begin(Invoke& call) {
    auto download = slot<UpdateSlot>(call);
    if (!download) return wsh::fail(download.error());
    auto filename = args::text(call, "filename");
    if (!filename) return wsh::fail(filename.error());
    auto total = args::opt_count(call, "total");
    if (!total) return wsh::fail(total.error());
    return not_implemented();
}

Result<Json> cmd_velmo_update_chunk(Invoke& call) {
    auto app = app_handle(call);
    if (!app) return wsh::fail(app.error());
    auto download = slot<UpdateSlot>(call);
    if (!download) return wsh::fail(download.error());
    auto data = args::text(call, "data");
    if (!data) return wsh::fail(data.error());
    return not_implemented();
}

Result<Json> cmd_velmo_update_install(Invoke& call) {
    auto app = app_handle(call);
    if (!app) return wsh::fail(app.error());
    auto download = slot<UpdateSlot>(call);
    if (!download) return wsh::fail(download.error());
    return not_implemented();
}

Result<Json> cmd_velmo_sorvan_begin(Invoke& call) {
    auto download = slot<SorvanSlot>(call);
    if (!download) return wsh::fail(download.error());
    auto filename = args::text(call, "filename");
    if (!filename) return wsh::fail(filename.error());
    auto total = args::opt_count(call, "total");
    if (!total) return wsh::fail(total.error());
    return not_implemented();
}

Result<Json> cmd_velmo_sorvan_chunk(Invoke& call) {
    auto download = slot<SorvanSlot>(call);
    if (!download) return wsh::fail(download.error());
    auto data = args::text(call, "data");
    if (!data) return wsh::fail(data.error());
    return not_implemented();
}

Result<Json> cmd_velmo_sorvan_cancel(Invoke& call) {
    auto download = slot<SorvanSlot>(call);
    if (!download) return wsh::fail(download.error());
    return not_implemented();
}

Result<Json> cmd_velmo_sorvan_install(Invoke& call) {
    auto download = slot<SorvanSlot>(call);
    if (!download) return wsh::fail(download.error());
    auto kind = args::opt_text(call, "kind");
    if (!kind) return wsh::fail(kind.error());
    return not_implemented();
}

Result<Json> cmd_velmo_sorvan_installed(Invoke&) {
    return not_implemented();
}

Result<Json> cmd_velmo_sorvan_launch(Invoke& call) {
    auto path = args::text(call, "path");
    if (!path) return wsh::fail(path.error());
    return not_implemented();
}

// Remote desktop.

Result<Json> cmd_velmo_rd_info(Invoke&) {
    return not_implemented();
}

Result<Json> cmd_velmo_rd_start(Invoke&) {
    return not_implemented();
}

Result<Json> cmd_velmo_rd_new_password(Invoke&) {
    return not_implemented();
}

Result<Json> cmd_velmo_rd_set_password(Invoke& call) {
    auto password = args::text(call, "password");
    if (!password) return wsh::fail(password.error());
    return not_implemented();
}

enum class Runs { Sync, Async };

struct Command {
    std::string_view name;
    Result<Json> (*run)(Invoke&);
    Runs runs;
};

constexpr Command kCommands[] = {
    {"tts_speak", cmd_tts_speak, Runs::Sync},
    {"tts_stop", cmd_tts_stop, Runs::Sync},
    {"tts_available", cmd_tts_available, Runs::Sync},
    {"velmo_window_ctl", cmd_velmo_window_ctl, Runs::Async},
    {"velmo_open_window", cmd_velmo_open_window, Runs::Async},
    {"velmo_open_app_window", cmd_velmo_open_app_window, Runs::Sync},
    {"velmo_gate_open", cmd_velmo_gate_open, Runs::Sync},
    {"velmo_gate_show", cmd_velmo_gate_show, Runs::Sync},
    {"velmo_app_ready", cmd_velmo_app_ready, Runs::Sync},
    {"velmo_signin_state", cmd_velmo_signin_state, Runs::Sync},
    {"velmo_signin_mint", cmd_velmo_signin_mint, Runs::Async},
    {"velmo_signin_share", cmd_velmo_signin_share, Runs::Async},
    {"velmo_signin_forget", cmd_velmo_signin_forget, Runs::Async},
    {"velmo_signin_forget_here", cmd_velmo_signin_forget_here, Runs::Async},
    {"velmo_update_begin", cmd_velmo_update_begin, Runs::Sync},
    {"velmo_update_chunk", cmd_velmo_update_chunk, Runs::Sync},
    {"velmo_update_install", cmd_velmo_update_install, Runs::Sync},
    {"velmo_sorvan_begin", cmd_velmo_sorvan_begin, Runs::Sync},
    {"velmo_sorvan_chunk", cmd_velmo_sorvan_chunk, Runs::Sync},
    {"velmo_sorvan_cancel", cmd_velmo_sorvan_cancel, Runs::Sync},
    {"velmo_sorvan_install", cmd_velmo_sorvan_install, Runs::Async},
    {"velmo_sorvan_installed", cmd_velmo_sorvan_installed, Runs::Async},
    {"velmo_sorvan_launch", cmd_velmo_sorvan_launch, Runs::Sync},
    {"velmo_rd_info", cmd_velmo_rd_info, Runs::Async},
    {"velmo_rd_start", cmd_velmo_rd_start, Runs::Async},
    {"velmo_rd_new_password", cmd_velmo_rd_new_password, Runs::Async},
    {"velmo_rd_set_password", cmd_velmo_rd_set_password, Runs::Async},
};

// Runs a command and answers its call. A body that throws still answers, with a fixed text:
// a page call must not stay pending, and an exception text is no page's business.
void run_and_answer(const Command& command, Invoke& call) {
    try {
        call.reply.answer(command.run(call));
    } catch (...) {
        call.reply.err(std::string(command.name) + ": internal error");
    }
}

}  // namespace

bool dispatch_command(Invoke& call) {
    for (const Command& command : kCommands) {
        if (command.name != call.command) continue;
        if (command.runs == Runs::Sync) {
            run_and_answer(command, call);
        } else {
            auto owned = std::make_shared<Invoke>(std::move(call));
            wsh::runtime::spawn([owned, &command] { run_and_answer(command, *owned); });
        }
        return true;
    }
    return false;
}

}  // namespace velmo
