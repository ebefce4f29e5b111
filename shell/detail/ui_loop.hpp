// The event loop's life as the application sees it; set by the run of the application.
#pragma once

namespace wsh::ui {

enum class LoopState { NotStarted, Running, Ended };

LoopState loop_state();
void set_loop_state(LoopState state);

}  // namespace wsh::ui
