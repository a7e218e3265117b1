// The turn's step between its route and its first model call: the tools it
// offers, the system prompt composed and filled, the person's reviews of
// both when the settings ask for them, and the user message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/agent/turn/turn_state.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "core/connectors/connector.hpp"
#include "core/llm/conversation.hpp"
#include "core/prompts/prompt_sections.hpp"
#include "core/tools/offered_tool.hpp"
#include "store/store/records/turns.hpp"

namespace doskel::core::llm {
class HttpClient;
}

namespace doskel::app {

struct AppState;

// The route's flags and what the turn already knows of the request and its
// conversation.
struct TurnToolsInput {
  std::uint64_t task_id = 0;
  std::filesystem::path prompts_folder;
  const core::connectors::ConnectorRegistry* connectors = nullptr;  // none: no connector
  core::llm::HttpClient* http = nullptr;
  std::stop_token stop;

  std::string request;  // as typed
  std::string context;  // send_message's additions and the spreadsheet note
  std::string references;
  std::vector<std::string> reference_pages;  // the pages of the apps named as references
  std::string window_note;                   // empty: none
  std::string theme_text;
  std::string language;
  std::string model;
  unsigned window_count = 0;

  bool automatic = false;  // automatic routing (never for a usage report)
  bool stats = false;
  bool scholar_kept = false;
  bool openui_kept = false;
  bool openui_on_screen = false;
  bool default_scholar = false;
  bool default_openui = false;
  bool multiple_windows = false;
  bool reference_apps = false;  // the conversation has named apps as references

  std::span<const core::llm::ChatMessage> messages;  // without this request
  std::vector<std::string> earlier_requests;         // oldest first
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

// `offered_earlier` is the conversation's list of tools offered so far;
// every request but a usage report adds its offered tools to it. The grant
// state goes to `turn.tools`, the prompt's figures and the review waits to
// `record`, the offered names and left-out blocks to `tool_use`.
TurnTools prepare_turn_tools(AppState& state, const TurnToolsInput& input,
                             std::vector<std::string>& offered_earlier, TurnState& turn,
                             store::TurnRecord& record, ToolUseStats& tool_use);

}  // namespace doskel::app
