// The turn's step between its route and its first model call: the tools it
// offers, the system prompt composed and filled, the person's reviews of
// both when the settings ask for them, and the user message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/agent/turn/turn_state.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "core/llm/conversation.hpp"
#include "core/prompts/prompt_sections.hpp"
#include "core/tools/offered_tool.hpp"

namespace doskel::core::llm {
class HttpClient;
}

namespace doskel::app {

// What the tools step reaches besides the turn, and the user message's
// additions the caller made of the set-up. Everything else it reads from the
// turn: the request and its notes, the route, the set-up's reference apps,
// and the conversation (its messages without this request, its earlier
// requests, its screen and the tools it offered so far).
struct TurnToolsInput {
  std::filesystem::path prompts_folder;
  core::llm::HttpClient* http = nullptr;
  std::string references;   // the apps named with /like-app
  std::string window_note;  // empty: none
};

struct TurnTools {
  // A review was dropped (the task was cancelled): end the turn without a
  // model call and without "agent://done".
  bool ended = false;
  std::vector<core::ToolSpec> offered;
  core::prompts::FinishedPrompt prompt;
  std::string user_message;
  bool citations_offered = false;
  bool openui_offered = false;
  bool folder_tools_dropped = false;
  bool tool_aware = false;
};

// Every request but a usage report adds its offered tools to the
// conversation's `offered_tools`. The grant state goes to `turn.tools`, the
// prompt's figures and the review waits to the turn's statistics record, the
// offered names and left-out blocks to its tool use.
TurnTools prepare_turn_tools(TurnState& turn, const TurnToolsInput& input);

}  // namespace doskel::app
