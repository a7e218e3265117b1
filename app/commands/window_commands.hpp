// The person's commands that rearrange the windows of a task's screen by
// hand. Each only tries the screen lock: while a turn works on the screen it
// answers the busy text at once instead of waiting. When the task already
// has a conversation, a short note in the person's voice tells the
// assistant what changed.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace doskel::app {

class Dispatcher;
struct AppState;

void register_window_commands(Dispatcher& dispatcher);

// Closes window n of the task, announces it with "close" and saves.
Result<void> close_window_of_task(AppState& state, std::uint64_t task_id, std::uint64_t n);

}  // namespace doskel::app
