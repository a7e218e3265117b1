// One tool call of a model during a turn, from the name the model gave to
// the answer it reads back. Calls of one turn run one after another on the
// turn's task.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/agent/turn/tool_answer.hpp"
#include "app/agent/turn/turn_state.hpp"

namespace doskel::app {

// Never fails: every problem is an answer the model reads. A tool the person
// turned off, or one this turn did not send to the model, never runs.
ToolAnswer handle_tool_call(TurnState& turn, const std::string& name, const nlohmann::json& input);

}  // namespace doskel::app
