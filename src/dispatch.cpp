#include "src/dispatch.hpp"

#include <exception>
#include <memory>
#include <string_view>

#include "src/downloads.hpp"
#include "src/gate.hpp"
#include "src/remote_desktop.hpp"
#include "src/settings.hpp"
#include "src/signin_commands.hpp"
#include "src/sorvan.hpp"
#include "src/speech.hpp"
#include "src/update.hpp"
#include "src/window_commands.hpp"
#include "wsh/app.hpp"
#include "wsh/args.hpp"
#include "wsh/runtime.hpp"
#include "wsh/window.hpp"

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

// Readers of the call's JSON arguments, by kind.
auto text(std::string_view key) {
    return [key](const Invoke& call) { return args::text(call, key); };
}
auto opt_text(std::string_view key) {
    return [key](const Invoke& call) { return args::opt_text(call, key); };
}
auto opt_f64(std::string_view key) {
    return [key](const Invoke& call) { return args::opt_f64(call, key); };
}
auto opt_f32(std::string_view key) {
    return [key](const Invoke& call) { return args::opt_f32(call, key); };
}
auto opt_count(std::string_view key) {
    return [key](const Invoke& call) { return args::opt_count(call, key); };
}

// Every command reads its values in the order given (values of the call first, then its JSON
// arguments in table order), answers the first failure, and runs its body only when every value
// was read. The body receives the values in the same order.
template <class Body>
Result<Json> read_then(const Invoke&, Body&& body) {
    return body();
}

template <class Body, class First, class... Rest>
Result<Json> read_then(const Invoke& call, Body&& body, First&& first, Rest&&... rest) {
    auto value = first(call);
    if (!value) return wsh::fail(value.error());
    return read_then(
        call,
        [&](auto&&... later) { return body(std::move(*value), std::forward<decltype(later)>(later)...); },
        std::forward<Rest>(rest)...);
}

// A body for the commands without one yet: whatever was read, the answer is the same.
constexpr auto pending = [](auto&&...) { return not_implemented(); };

Result<Json> cmd_tts_speak(Invoke& call) {
    return read_then(call, tts_speak, text("text"), opt_text("lang"), opt_f32("rate"));
}

Result<Json> cmd_tts_stop(Invoke&) {
    return tts_stop();
}

Result<Json> cmd_tts_available(Invoke&) {
    return tts_available();
}

Result<Json> cmd_velmo_window_ctl(Invoke& call) {
    return read_then(
        call, [](wsh::Window* window, auto&&... rest) { return velmo_window_ctl(*window, rest...); },
        calling_window, text("op"), opt_f64("width"), opt_f64("height"));
}

Result<Json> cmd_velmo_open_window(Invoke& call) {
    return read_then(
        call, [](wsh::App* app, auto&&... rest) { return velmo_open_window(*app, rest...); }, app_handle,
        text("url"), opt_f64("width"), opt_f64("height"), opt_text("label"), opt_text("title"));
}

Result<Json> cmd_velmo_open_app_window(Invoke& call) {
    return read_then(call, velmo_open_app_window, text("url"));
}

Result<Json> cmd_velmo_gate_open(Invoke& call) {
    return read_then(
        call, [](wsh::Window* window) { return velmo_gate_open(*window); }, calling_window);
}

Result<Json> cmd_velmo_gate_show(Invoke& call) {
    return read_then(
        call, [](wsh::Window* window) { return velmo_gate_show(*window); }, calling_window);
}

Result<Json> cmd_velmo_app_ready(Invoke& call) {
    return read_then(
        call, [](wsh::Window* window) { return velmo_app_ready(*window); }, calling_window);
}

// Sign-in.

Result<Json> cmd_velmo_signin_state(Invoke& call) {
    return read_then(
        call, [](wsh::Window* window) { return velmo_signin_state(*window); }, calling_window);
}

Result<Json> cmd_velmo_signin_mint(Invoke& call) {
    return read_then(
        call,
        [](wsh::Window* window, const std::string& access) { return velmo_signin_mint(*window, access); },
        calling_window, text("access"));
}

Result<Json> cmd_velmo_signin_share(Invoke& call) {
    return read_then(
        call,
        [](wsh::Window* window, const std::string& ticket) { return velmo_signin_share(*window, ticket); },
        calling_window, text("ticket"));
}

Result<Json> cmd_velmo_signin_forget(Invoke& call) {
    return read_then(call, velmo_signin_forget);
}

Result<Json> cmd_velmo_signin_forget_here(Invoke& call) {
    return read_then(
        call, [](wsh::Window* window) { return velmo_signin_forget_here(*window); }, calling_window);
}

// Downloads and updates.

constexpr auto update_begin = [](const std::shared_ptr<UpdateSlot>& slot, const std::string& filename,
                                 std::optional<std::uint64_t> total) {
    return download_begin(*slot, update_dir(), filename, total);
};
constexpr auto update_chunk = [](wsh::App* app, const std::shared_ptr<UpdateSlot>& slot,
                                 const std::string& data) { return download_chunk(*slot, app, data); };
constexpr auto update_install = [](wsh::App* app, const std::shared_ptr<UpdateSlot>& slot) {
    return velmo_update_install(*app, *slot);
};
constexpr auto sorvan_begin = [](const std::shared_ptr<SorvanSlot>& slot, const std::string& filename,
                                 std::optional<std::uint64_t> total) {
    return download_begin(*slot, sorvan_dir(), filename, total);
};
constexpr auto sorvan_chunk = [](const std::shared_ptr<SorvanSlot>& slot, const std::string& data) {
    return download_chunk(*slot, nullptr, data);
};
constexpr auto sorvan_cancel = [](const std::shared_ptr<SorvanSlot>& slot) {
    return velmo_sorvan_cancel(*slot);
};
constexpr auto sorvan_install = [](const std::shared_ptr<SorvanSlot>& slot,
                                   const std::optional<std::string>& kind) {
    return velmo_sorvan_install(*slot, kind);
};

Result<Json> cmd_velmo_update_begin(Invoke& call) {
    return read_then(call, update_begin, slot<UpdateSlot>, text("filename"), opt_count("total"));
}

Result<Json> cmd_velmo_update_chunk(Invoke& call) {
    return read_then(call, update_chunk, app_handle, slot<UpdateSlot>, text("data"));
}

Result<Json> cmd_velmo_update_install(Invoke& call) {
    return read_then(call, update_install, app_handle, slot<UpdateSlot>);
}

Result<Json> cmd_velmo_sorvan_begin(Invoke& call) {
    return read_then(call, sorvan_begin, slot<SorvanSlot>, text("filename"), opt_count("total"));
}

Result<Json> cmd_velmo_sorvan_chunk(Invoke& call) {
    return read_then(call, sorvan_chunk, slot<SorvanSlot>, text("data"));
}

Result<Json> cmd_velmo_sorvan_cancel(Invoke& call) {
    return read_then(call, sorvan_cancel, slot<SorvanSlot>);
}

Result<Json> cmd_velmo_sorvan_install(Invoke& call) {
    return read_then(call, sorvan_install, slot<SorvanSlot>, opt_text("kind"));
}

Result<Json> cmd_velmo_sorvan_installed(Invoke& call) {
    return read_then(call, velmo_sorvan_installed);
}

Result<Json> cmd_velmo_sorvan_launch(Invoke& call) {
    return read_then(call, velmo_sorvan_launch, text("path"));
}

// Remote desktop.

Result<Json> cmd_velmo_rd_info(Invoke& call) {
    return read_then(call, [] { return velmo_rd_info(panel_address()); });
}

Result<Json> cmd_velmo_rd_start(Invoke& call) {
    return read_then(call, [] { return velmo_rd_start(panel_address()); });
}

Result<Json> cmd_velmo_rd_new_password(Invoke& call) {
    return read_then(call, [] { return velmo_rd_new_password(panel_address()); });
}

Result<Json> cmd_velmo_rd_set_password(Invoke& call) {
    return read_then(
        call, [](const std::string& password) { return velmo_rd_set_password(panel_address(), password); },
        text("password"));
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
