// Facility work handed to a window's native object on the UI thread.
#pragma once

#include <string>
#include <string_view>

#include "wsh/invoke.hpp"
#include "wsh/ui.hpp"

namespace wsh {

// Answers a call whose work was posted (`posted`: what with_window or with_webview returned) when
// the work cannot: the post's own failure, or `gone` when the window went away first. On the UI
// thread the work has run by the time the post returns, so a call still unanswered then found no
// window; elsewhere the work answers when it runs.
inline void answer_if_gone(const Reply& reply, const Result<void>& posted, std::string_view gone) {
    if (!posted)
        reply.err(posted.error());
    else if (ui::is_ui_thread() && !reply.answered())
        reply.err(std::string(gone));
}

}  // namespace wsh
