#include "wsh/invoke.hpp"

#include "detail/json_text.hpp"
#include "detail/ui_loop.hpp"
#include "wsh/ui.hpp"

namespace wsh {

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

void Reply::ok(const Json& value) const {
    send(true, detail::compact_json(value));
}

void Reply::err(std::string text) const {
    send(false, std::move(text));
}

void Reply::answer(const Result<Json>& result) const {
    if (result)
        ok(*result);
    else
        err(result.error());
}

bool Reply::answered() const {
    return state_ && state_->answered.load();
}

void Reply::send(bool ok, std::string body) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (!state_->deliver) return;
    auto state = state_;
    switch (ui::loop_state()) {
        case ui::LoopState::Running:
            // On the UI thread this delivers at once; elsewhere it is queued there.
            (void)ui::post(
                [state, ok, body = std::move(body)]() mutable { state->deliver(ok, std::move(body)); });
            break;
        case ui::LoopState::NotStarted:
            // No event loop (tools, tests): there is no UI thread to carry it, deliver here.
            state->deliver(ok, std::move(body));
            break;
        case ui::LoopState::Ended:
            // The process is ending; nobody is left to read the answer.
            break;
    }
}

}  // namespace wsh
