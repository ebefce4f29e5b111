#include "src/dispatch.hpp"

#include <exception>
#include <functional>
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

// Values taken from the call itself, handed to the bodies as references. Every page call comes
// through a window's single web view, so these hold for page calls; a call without them is
// answered, not crashed on.
Result<std::reference_wrapper<wsh::Window>> calling_window(const Invoke& call) {
    if (!call.window) return wsh::fail("the call did not come from a window");
    return std::ref(*call.window);
}

Result<std::reference_wrapper<wsh::App>> app_handle(const Invoke& call) {
    if (!call.app) return wsh::fail("the call has no application");
    return std::ref(*call.app);
}

// A download slot from the managed state, which the application holds for its whole life. The
// setup hook registers both before any window exists.
template <class Slot>
Result<std::reference_wrapper<Slot>> slot(const Invoke& call) {
    std::shared_ptr<Slot> found = call.app ? call.app->state<Slot>() : nullptr;
    if (!found) return wsh::fail("download slot not registered");
    return std::ref(*found);
}

// Readers of the call's JSON arguments, by kind.
auto text(std::string_view key) {
    return [key](const Invoke& call) { return args::text(call, key); };
}
// A text read in place, for the download chunks' megabytes of base64; fails as `text` does.
auto text_in_place(std::string_view key) {
    return [key](const Invoke& call) -> Result<std::reference_wrapper<const std::string>> {
        const Json* value = args::lookup(call, key);
        // `args::text` fails for every value but a text, with the reader's own failure text.
        if (!value || !value->is_string()) return wsh::fail(args::text(call, key).error());
        return std::cref(value->get_ref<const std::string&>());
    };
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
    return read_then(call, velmo_window_ctl, calling_window, text("op"), opt_f64("width"), opt_f64("height"));
}

Result<Json> cmd_velmo_open_window(Invoke& call) {
    return read_then(call, velmo_open_window, app_handle, text("url"), opt_f64("width"), opt_f64("height"),
                     opt_text("label"), opt_text("title"));
}

Result<Json> cmd_velmo_open_app_window(Invoke& call) {
    return read_then(call, velmo_open_app_window, text("url"));
}

Result<Json> cmd_velmo_gate_open(Invoke& call) {
    return read_then(call, velmo_gate_open, call_page);
}

Result<Json> cmd_velmo_gate_show(Invoke& call) {
    return read_then(call, velmo_gate_show, call_page);
}

Result<Json> cmd_velmo_app_ready(Invoke& call) {
    return read_then(call, velmo_app_ready, call_page);
}

// Sign-in.

Result<Json> cmd_velmo_signin_state(Invoke& call) {
    return read_then(call, velmo_signin_state, call_page);
}

Result<Json> cmd_velmo_signin_mint(Invoke& call) {
    return read_then(call, velmo_signin_mint, call_page, text("access"));
}

Result<Json> cmd_velmo_signin_share(Invoke& call) {
    return read_then(call, velmo_signin_share, call_page, text("ticket"));
}

Result<Json> cmd_velmo_signin_forget(Invoke& call) {
    return read_then(call, velmo_signin_forget);
}

Result<Json> cmd_velmo_signin_forget_here(Invoke& call) {
    return read_then(call, velmo_signin_forget_here, call_page);
}

// Downloads and updates.

// The two slots share the download bodies; each has its own directory, and only the update's
// chunks report progress.
constexpr auto update_begin = [](UpdateSlot& slot, const std::string& filename,
                                 std::optional<std::uint64_t> total) {
    return download_begin(slot, update_dir(), filename, total);
};
constexpr auto update_chunk = [](wsh::App& app, UpdateSlot& slot, const std::string& data) {
    return download_chunk(slot, &app, data);
};
constexpr auto sorvan_begin = [](SorvanSlot& slot, const std::string& filename,
                                 std::optional<std::uint64_t> total) {
    return download_begin(slot, sorvan_dir(), filename, total);
};
constexpr auto sorvan_chunk = [](SorvanSlot& slot, const std::string& data) {
    return download_chunk(slot, nullptr, data);
};

Result<Json> cmd_velmo_update_begin(Invoke& call) {
    return read_then(call, update_begin, slot<UpdateSlot>, text("filename"), opt_count("total"));
}

Result<Json> cmd_velmo_update_chunk(Invoke& call) {
    return read_then(call, update_chunk, app_handle, slot<UpdateSlot>, text_in_place("data"));
}

Result<Json> cmd_velmo_update_install(Invoke& call) {
    return read_then(call, velmo_update_install, app_handle, slot<UpdateSlot>);
}

Result<Json> cmd_velmo_sorvan_begin(Invoke& call) {
    return read_then(call, sorvan_begin, slot<SorvanSlot>, text("filename"), opt_count("total"));
}

Result<Json> cmd_velmo_sorvan_chunk(Invoke& call) {
    return read_then(call, sorvan_chunk, slot<SorvanSlot>, text_in_place("data"));
}

Result<Json> cmd_velmo_sorvan_cancel(Invoke& call) {
    return read_then(call, velmo_sorvan_cancel, slot<SorvanSlot>);
}

Result<Json> cmd_velmo_sorvan_install(Invoke& call) {
    return read_then(call, velmo_sorvan_install, slot<SorvanSlot>, opt_text("kind"));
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

// Sync: on the UI thread, inside the call's delivery. Async: a task on a worker. Blocking: the whole
// body on the blocking pool, for bodies that wait on locks, the network or child processes, so that
// no worker is held while they wait.
enum class Runs { Sync, Async, Blocking };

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
    {"velmo_signin_mint", cmd_velmo_signin_mint, Runs::Blocking},
    {"velmo_signin_share", cmd_velmo_signin_share, Runs::Blocking},
    {"velmo_signin_forget", cmd_velmo_signin_forget, Runs::Blocking},
    {"velmo_signin_forget_here", cmd_velmo_signin_forget_here, Runs::Blocking},
    {"velmo_update_begin", cmd_velmo_update_begin, Runs::Sync},
    {"velmo_update_chunk", cmd_velmo_update_chunk, Runs::Sync},
    {"velmo_update_install", cmd_velmo_update_install, Runs::Sync},
    {"velmo_sorvan_begin", cmd_velmo_sorvan_begin, Runs::Sync},
    {"velmo_sorvan_chunk", cmd_velmo_sorvan_chunk, Runs::Sync},
    {"velmo_sorvan_cancel", cmd_velmo_sorvan_cancel, Runs::Sync},
    {"velmo_sorvan_install", cmd_velmo_sorvan_install, Runs::Blocking},
    {"velmo_sorvan_installed", cmd_velmo_sorvan_installed, Runs::Blocking},
    {"velmo_sorvan_launch", cmd_velmo_sorvan_launch, Runs::Sync},
    {"velmo_rd_info", cmd_velmo_rd_info, Runs::Blocking},
    {"velmo_rd_start", cmd_velmo_rd_start, Runs::Blocking},
    {"velmo_rd_new_password", cmd_velmo_rd_new_password, Runs::Blocking},
    {"velmo_rd_set_password", cmd_velmo_rd_set_password, Runs::Blocking},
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
            auto task = [owned, &command] { run_and_answer(command, *owned); };
            if (command.runs == Runs::Blocking)
                wsh::runtime::spawn_blocking_raw(std::move(task));
            else
                wsh::runtime::spawn(std::move(task));
        }
        return true;
    }
    return false;
}

}  // namespace velmo
