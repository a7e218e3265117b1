// The `read_window` tool: the whole page of one window of the task's screen,
// so the model can change what is on screen rather than start over.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "app/agent/turn/tool_answer.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "core/screen/tiled_screen.hpp"

namespace doskel::app {

// The title and page of the library app in window 0, or none (also when the
// library cannot be read).
std::optional<core::screen::AppPage> window_zero_library_app(AppState& state,
                                                             const std::optional<CurrentApp>& screen_app);

// Window 0 is the page this turn rendered, else the library app on screen.
ToolAnswer read_window(TurnState& turn, const nlohmann::json& input, const core::screen::TiledScreen& screen);

}  // namespace doskel::app
