// The tools a turn answers itself (screen, export, theme and design-system
// tools); every other tool is handed on as a checked system operation.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/agent/turn/tool_answer.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "base/error.hpp"

namespace doskel::app {

inline constexpr std::string_view kInvalidJsonAnswer =
    "INVALID_JSON: the tool input was not valid JSON (it may have been cut off). Call the tool again with "
    "the "
    "complete input.";

ToolAnswer run_builtin_tool(TurnState& turn, const std::string& name, const nlohmann::json& input);

// render_ui: registers the page for the task and makes it the turn's page,
// or puts it into the window the person chose.
ToolAnswer render_ui(TurnState& turn, const nlohmann::json& input);

ToolAnswer export_pdf(TurnState& turn, const nlohmann::json& input);
ToolAnswer export_png(TurnState& turn, const nlohmann::json& input);

// The stored file's name from the input's `name` (folders allowed, no "..")
// or the title, ending in "." and the extension.
Result<std::string> check_export_name(const nlohmann::json& input, std::string_view default_title,
                                      std::string_view extension);

}  // namespace doskel::app
