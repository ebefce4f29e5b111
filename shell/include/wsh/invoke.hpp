// One page call as the layer hands it on: name, arguments, calling window, reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "assets.hpp"
#include "result.hpp"

namespace wsh {

class App;
class Window;

// The arguments of a call: a JSON value, or a raw byte payload.
struct Payload {
    std::variant<Json, Bytes> value = Json::object();

    bool is_bytes() const { return std::holds_alternative<Bytes>(value); }
    const Json* json() const { return std::get_if<Json>(&value); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
};

// A one-shot answer to the page. Callable from any thread; the answer reaches the page
// on the UI thread. Only the first answer counts.
class Reply {
public:
    // `deliver(ok, body)`: body is compact JSON when ok, else the error text. Runs on the UI thread.
    using Deliver = std::function<void(bool ok, std::string body)>;

    Reply() = default;
    explicit Reply(Deliver deliver);

    void ok(const Json& value) const;
    void err(std::string text) const;
    // Answers with the result: its value, or its error text.
    void answer(const Result<Json>& result) const;
    bool answered() const;

private:
    struct State {
        Deliver deliver;
        std::atomic<bool> answered{false};
    };
    void send(bool ok, std::string body) const;
    std::shared_ptr<State> state_;
};

struct Invoke {
    std::string command;
    Payload args;
    std::shared_ptr<Window> window;  // the calling window (never null for page calls)
    App* app = nullptr;              // application-wide operations; lives for the process
    Reply reply;
    // The page the call came from, as it was when the call arrived: its address (the one the
    // permission table judged) and its serial in the window (see Window::page_serial).
    std::string page;
    std::uint64_t page_serial = 0;
};

}  // namespace wsh
