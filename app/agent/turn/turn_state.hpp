// The running turn's state, handed to each tool call and to the handlers of
// the streamed answer. The turn task owns it; only the task touches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tools/turn_tool_set.hpp"

namespace doskel::app {

struct AppState;
class Runtime;
class TurnStats;

struct TurnState {
  AppState* state = nullptr;
  Runtime* runtime = nullptr;
  std::uint64_t task_id = 0;
  TurnStats* stats = nullptr;  // owned by the turn task, outlives this state
  core::TurnToolSet tools;
  std::string request;
  std::string language;
};

}  // namespace doskel::app
