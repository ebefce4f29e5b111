// The dispatcher: which names it takes, and what a page gets when arguments cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.hpp"
#include "src/dispatch.hpp"
#include "src/downloads.hpp"
#include "src/settings.hpp"
#include "wsh/app.hpp"
#include "wsh/invoke.hpp"
#include "wsh/window.hpp"

namespace {

using wsh::Json;
using wsh::Result;

using core_fakes::RecordingWindow;

// The window of the platform page, recording what is asked of it.
std::shared_ptr<RecordingWindow> panel_window() {
    return std::make_shared<RecordingWindow>("main", velmo::panel_address());
}

// An application with the two download slots registered and nothing else.
struct SlotsApp : core_fakes::RecordingApp {
    SlotsApp() {
        manage(std::make_shared<velmo::UpdateSlot>());
        manage(std::make_shared<velmo::SorvanSlot>());
    }
};

SlotsApp& fake_app() {
    static SlotsApp app;
    return app;
}

struct Answer {
    bool ok = false;
    std::string body;
    std::thread::id thread;  // the thread that gave the answer
};

// One page call whose answer is recorded, from whichever thread gives it.
struct Call {
    wsh::Invoke invoke;
    std::shared_ptr<std::promise<Answer>> answer = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = answer->get_future();
    std::shared_ptr<std::atomic<int>> deliveries = std::make_shared<std::atomic<int>>(0);

    Call(std::string command, wsh::Payload args, std::shared_ptr<RecordingWindow> window) {
        invoke.command = std::move(command);
        invoke.args = std::move(args);
        invoke.window = std::move(window);
        invoke.app = &fake_app();
        invoke.reply = wsh::Reply([answer = answer, deliveries = deliveries](bool ok, std::string body) {
            if (deliveries->fetch_add(1) == 0)
                answer->set_value(Answer{ok, std::move(body), std::this_thread::get_id()});
        });
    }

    // Asynchronous commands answer from a runtime worker; a lost answer fails instead of hanging.
    std::optional<Answer> wait() {
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
};

wsh::Payload json(const char* text) {
    return wsh::Payload{Json::parse(text)};
}
wsh::Payload bytes() {
    return wsh::Payload{wsh::Bytes{0x42, 0x43}};
}

std::string invalid(const char* key, const char* command, const std::string& cause) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + cause;
}
std::string missing(const char* key, const char* command) {
    return invalid(key, command, std::string("command ") + command + " missing required key " + key);
}
std::string wrong(const char* key, const char* command, const char* expected, const char* is) {
    return invalid(
        key, command,
        std::string("[json.exception.type_error.302] type must be ") + expected + ", but is " + is);
}
std::string bytes_payload(const char* key, const char* command) {
    return invalid(key, command,
                   std::string("command ") + command + " expected a value for key " + key +
                       " but the IPC call used a bytes payload");
}

// Where a command runs: answered before the dispatcher returns, or from a task.
enum Runs { Sync, Async };

// The call is answered once, with `expected`, and its body never ran: every argument is read
// before the body starts, so nothing was asked of the window.
void expect_refused_before_the_body(const char* command, Runs runs, wsh::Payload args,
                                    const std::string& expected) {
    auto window = panel_window();
    Call call(command, std::move(args), window);
    ASSERT_TRUE(velmo::dispatch_command(call.invoke));
    // A synchronous command has answered by the time the dispatcher returns.
    if (runs == Sync) {
        ASSERT_EQ(call.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    auto answer = call.wait();
    ASSERT_TRUE(answer) << "never answered";
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, expected);
    EXPECT_EQ(*call.deliveries, 1);
    EXPECT_TRUE(window->calls().empty());
}

TEST(Dispatch, NamesItDoesNotKnowAreLeftUnanswered) {
    const std::vector<std::string> names = {
        "TTS_SPEAK",
        "Tts_speak",
        " tts_speak",
        "tts_speak ",
        "tts_spea",
        "tts_speakx",
        "",
        "orvi_devtools",
        "orvi_set_options",
        "orvi_private_window",
        "plugin:window|title",
        "velmo_window",
        std::string("tts_speak\0", 10),
    };
    auto window = panel_window();
    for (const auto& name : names) {
        Call call(name, json(R"({"text": "hi"})"), window);
        EXPECT_FALSE(velmo::dispatch_command(call.invoke)) << "'" << name << "'";
        EXPECT_FALSE(call.invoke.reply.answered()) << "'" << name << "'";
        EXPECT_EQ(*call.deliveries, 0);
        // The call stays whole for the layer's own not-found answer.
        EXPECT_EQ(call.invoke.command, name);
        EXPECT_EQ(call.invoke.window, window);
    }
    EXPECT_TRUE(window->calls().empty());
}

TEST(Dispatch, ArgumentFailures) {
    struct Row {
        const char* command;
        Runs runs;
        wsh::Payload args;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"tts_speak", Sync, json("{}"), missing("text", "tts_speak")},
        {"tts_speak", Sync, json(R"({"text": null})"), wrong("text", "tts_speak", "string", "null")},
        {"tts_speak", Sync, json(R"({"text": "hi", "rate": "fast"})"),
         wrong("rate", "tts_speak", "number", "string")},
        {"tts_speak", Sync, json(R"({"text": "hi", "lang": 7, "rate": "fast"})"),
         wrong("lang", "tts_speak", "string", "number")},
        {"tts_speak", Sync, json(R"(["hi"])"), missing("text", "tts_speak")},
        {"tts_speak", Sync, bytes(), bytes_payload("text", "tts_speak")},
        {"velmo_update_begin", Sync, json(R"({"filename": "a.AppImage", "total": -1})"),
         wrong("total", "velmo_update_begin", "unsigned integer", "number")},
        {"velmo_update_begin", Sync, json(R"({"filename": "a.AppImage", "total": 2.5})"),
         wrong("total", "velmo_update_begin", "unsigned integer", "number")},
        {"velmo_update_begin", Sync, json(R"({"total": 5})"), missing("filename", "velmo_update_begin")},
        {"velmo_sorvan_begin", Sync, json(R"({"filename": "a.deb", "total": "5"})"),
         wrong("total", "velmo_sorvan_begin", "unsigned integer", "string")},
        {"velmo_update_chunk", Sync, json(R"({"data": 5})"),
         wrong("data", "velmo_update_chunk", "string", "number")},
        {"velmo_sorvan_chunk", Sync, bytes(), bytes_payload("data", "velmo_sorvan_chunk")},
        {"velmo_sorvan_launch", Sync, bytes(), bytes_payload("path", "velmo_sorvan_launch")},
        {"velmo_open_app_window", Sync, json("[]"), missing("url", "velmo_open_app_window")},
        {"velmo_window_ctl", Async, json(R"({"op": "close", "width": "wide"})"),
         wrong("width", "velmo_window_ctl", "number", "string")},
        {"velmo_window_ctl", Async, json(R"({"op": "close", "height": true})"),
         wrong("height", "velmo_window_ctl", "number", "boolean")},
        {"velmo_window_ctl", Async, json(R"({"width": 10})"), missing("op", "velmo_window_ctl")},
        {"velmo_window_ctl", Async, bytes(), bytes_payload("op", "velmo_window_ctl")},
        {"velmo_open_window", Async, json(R"({"url": "https://www.velmo.test/app/x", "title": false})"),
         wrong("title", "velmo_open_window", "string", "boolean")},
        {"velmo_open_window", Async, json(R"({"url": 5})"),
         wrong("url", "velmo_open_window", "string", "number")},
        {"velmo_signin_mint", Async, json(R"({"access": null})"),
         wrong("access", "velmo_signin_mint", "string", "null")},
        {"velmo_signin_share", Async, json("{}"), missing("ticket", "velmo_signin_share")},
        {"velmo_sorvan_install", Async, json(R"({"kind": 3})"),
         wrong("kind", "velmo_sorvan_install", "string", "number")},
        {"velmo_rd_set_password", Async, json(R"({"password": ["x"]})"),
         wrong("password", "velmo_rd_set_password", "string", "array")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        expect_refused_before_the_body(row.command, row.runs, row.args, row.expected);
    }
}

bool is_argument_failure(const Answer& answer) {
    return !answer.ok && answer.body.rfind("invalid args", 0) == 0;
}

TEST(Dispatch, NullOrAbsentOptionalsAndIgnoredKeysGoOn) {
    struct Row {
        const char* command;
        wsh::Payload args;
    };
    const std::vector<Row> rows = {
        {"tts_speak", json(R"({"text": "hi", "lang": null, "rate": null})")},
        {"tts_speak", json(R"({"text": "hi", "unknown": [1]})")},
        {"velmo_update_begin", json(R"({"filename": "a.AppImage", "total": null})")},
        {"velmo_sorvan_begin", json(R"({"filename": "a.deb", "total": 0})")},
        {"velmo_sorvan_install", json(R"({"kind": null})")},
        // Commands without JSON arguments take any payload.
        {"tts_stop", bytes()},
        {"tts_available", json("[1, 2]")},
        {"velmo_rd_info", bytes()},
        {"velmo_sorvan_installed", json("null")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        Call call(row.command, row.args, panel_window());
        ASSERT_TRUE(velmo::dispatch_command(call.invoke));
        auto answer = call.wait();
        ASSERT_TRUE(answer) << "never answered";
        EXPECT_FALSE(is_argument_failure(*answer)) << answer->body;
        EXPECT_EQ(*call.deliveries, 1);
    }
}

// Every row of the command table: where it runs, and the first JSON argument it reads. A byte
// payload fails that argument before any body runs; commands without JSON arguments run their
// body, which in this build and environment refuses or does nothing.
TEST(Dispatch, EveryCommandRunsWhereItShould) {
    struct Row {
        const char* command;
        Runs runs;
        const char* first_key;  // nullptr: no JSON arguments
    };
    const std::vector<Row> rows = {
        {"tts_speak", Sync, "text"},
        {"tts_stop", Sync, nullptr},
        {"tts_available", Sync, nullptr},
        {"velmo_window_ctl", Async, "op"},
        {"velmo_open_window", Async, "url"},
        {"velmo_open_app_window", Sync, "url"},
        {"velmo_gate_open", Sync, nullptr},
        {"velmo_gate_show", Sync, nullptr},
        {"velmo_app_ready", Sync, nullptr},
        {"velmo_signin_state", Sync, nullptr},
        {"velmo_signin_mint", Async, "access"},
        {"velmo_signin_share", Async, "ticket"},
        {"velmo_signin_forget", Async, nullptr},
        {"velmo_signin_forget_here", Async, nullptr},
        {"velmo_update_begin", Sync, "filename"},
        {"velmo_update_chunk", Sync, "data"},
        {"velmo_update_install", Sync, nullptr},
        {"velmo_sorvan_begin", Sync, "filename"},
        {"velmo_sorvan_chunk", Sync, "data"},
        {"velmo_sorvan_cancel", Sync, nullptr},
        {"velmo_sorvan_install", Async, "kind"},
        {"velmo_sorvan_installed", Async, nullptr},
        {"velmo_sorvan_launch", Sync, "path"},
        {"velmo_rd_info", Async, nullptr},
        {"velmo_rd_start", Async, nullptr},
        {"velmo_rd_new_password", Async, nullptr},
        {"velmo_rd_set_password", Async, "password"},
    };
    const auto here = std::this_thread::get_id();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        Call call(row.command, row.first_key ? bytes() : json("{}"), panel_window());
        ASSERT_TRUE(velmo::dispatch_command(call.invoke));
        if (row.runs == Sync) {
            ASSERT_EQ(call.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        }
        auto answer = call.wait();
        ASSERT_TRUE(answer) << "never answered";
        // Without an event loop an answer is delivered on the thread that gives it.
        if (row.runs == Sync)
            EXPECT_EQ(answer->thread, here);
        else
            EXPECT_NE(answer->thread, here);
        if (row.first_key)
            EXPECT_EQ(answer->body, bytes_payload(row.first_key, row.command));
        else
            EXPECT_FALSE(is_argument_failure(*answer)) << answer->body;
        EXPECT_EQ(*call.deliveries, 1);
    }
}

// Commands with several arguments read them in the order of the command table and answer with
// the first failure: in each call two (or more) arguments are wrong, and the earlier one is named.
TEST(Dispatch, OfTwoWrongArgumentsTheFirstReadIsNamed) {
    struct Row {
        const char* command;
        Runs runs;
        std::string args;
        std::string expected;
    };
    const std::string url = "\"url\": " + Json(velmo::panel_address()).dump();
    const std::vector<Row> rows = {
        // text, lang, rate
        {"tts_speak", Sync, R"({"text": 5, "lang": 7})", wrong("text", "tts_speak", "string", "number")},
        {"tts_speak", Sync, R"({"text": null, "rate": "fast"})",
         wrong("text", "tts_speak", "string", "null")},
        {"tts_speak", Sync, R"({"lang": 7, "rate": "fast"})", missing("text", "tts_speak")},
        {"tts_speak", Sync, R"({"text": "hi", "lang": [], "rate": "fast"})",
         wrong("lang", "tts_speak", "string", "array")},
        // op, width, height
        {"velmo_window_ctl", Async, R"({"op": 5, "width": "wide"})",
         wrong("op", "velmo_window_ctl", "string", "number")},
        {"velmo_window_ctl", Async, R"({"op": "size", "width": "wide", "height": true})",
         wrong("width", "velmo_window_ctl", "number", "string")},
        {"velmo_window_ctl", Async, R"({"width": "wide", "height": true})",
         missing("op", "velmo_window_ctl")},
        // url, width, height, label, title
        {"velmo_open_window", Async, R"({"url": 5, "width": "wide"})",
         wrong("url", "velmo_open_window", "string", "number")},
        {"velmo_open_window", Async, "{" + url + R"(, "width": "wide", "height": "tall"})",
         wrong("width", "velmo_open_window", "number", "string")},
        {"velmo_open_window", Async, "{" + url + R"(, "height": "tall", "label": 5})",
         wrong("height", "velmo_open_window", "number", "string")},
        {"velmo_open_window", Async, "{" + url + R"(, "label": 5, "title": false})",
         wrong("label", "velmo_open_window", "string", "number")},
        {"velmo_open_window", Async, R"({"url": [], "width": "", "height": "", "label": 1, "title": 1})",
         wrong("url", "velmo_open_window", "string", "array")},
        {"velmo_open_window", Async, R"({"width": "wide", "title": false})",
         missing("url", "velmo_open_window")},
        // filename, total
        {"velmo_update_begin", Sync, R"({"filename": 5, "total": -1})",
         wrong("filename", "velmo_update_begin", "string", "number")},
        {"velmo_update_begin", Sync, R"({"total": "5"})", missing("filename", "velmo_update_begin")},
        {"velmo_sorvan_begin", Sync, R"({"filename": null, "total": 2.5})",
         wrong("filename", "velmo_sorvan_begin", "string", "null")},
        {"velmo_sorvan_begin", Sync, R"({"total": -1})", missing("filename", "velmo_sorvan_begin")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.args);
        expect_refused_before_the_body(row.command, row.runs, wsh::Payload{Json::parse(row.args)},
                                       row.expected);
    }
}

TEST(Dispatch, TwoCallsOfOneAsynchronousCommandEachGetTheirAnswer) {
    Call first("velmo_rd_info", json("{}"), panel_window());
    Call second("velmo_rd_info", json("{}"), panel_window());
    ASSERT_TRUE(velmo::dispatch_command(first.invoke));
    ASSERT_TRUE(velmo::dispatch_command(second.invoke));
    EXPECT_TRUE(first.wait());
    EXPECT_TRUE(second.wait());
}

// No program of the desktop may run from these tests: the search path holds only a `which`
// that finds nothing, so the speech commands see no speech tool.
class NoDesktopPrograms : public ::testing::Environment {
public:
    void SetUp() override {
        char dir_template[] = "/tmp/dispatch-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
        const std::string which = dir_ + "/which";
        FILE* script = std::fopen(which.c_str(), "w");
        ASSERT_NE(script, nullptr);
        std::fputs("#!/bin/sh\nexit 1\n", script);
        std::fclose(script);
        ASSERT_EQ(chmod(which.c_str(), 0755), 0);
        setenv("PATH", dir_.c_str(), 1);
        // Nor may a sign-in command reach the secret store or the network.
        setenv("VELMO_SHARED_SIGNIN", "0", 1);
        // Downloads and installed packages stay in the scratch directory.
        setenv("TMPDIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

private:
    std::string dir_;
};

[[maybe_unused]] auto* const kNoDesktopPrograms = ::testing::AddGlobalTestEnvironment(new NoDesktopPrograms);

}  // namespace
