// The `split_ui` tool: opens, replaces, moves, resizes and closes the extra
// windows beside the app. Runs on the turn's task, which holds the task's
// conversation (and so its screen) for the whole turn.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/agent/turn/tool_answer.hpp"
#include "core/screen/tiled_screen.hpp"

namespace doskel::app {

struct AppState;

// Checks the input, then changes a copy of the screen and puts it in place
// only when every step succeeded; tells the front end with "agent://split".
ToolAnswer place_window(AppState& state, std::uint64_t task_id, const nlohmann::json& input,
                        core::screen::TiledScreen& screen);

}  // namespace doskel::app
