// Granting held-back tools while a turn runs: `request_tools` names them,
// `find_tools` describes a purpose and lets the prompt clarifier judge it.
// A granted spec joins the turn's offered set from the next model step on,
// with the person's guide sections for it sent once per turn.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clarify/clarifier.hpp"
#include "core/tools/turn_tool_set.hpp"

namespace doskel::core {

namespace llm {
class HttpClient;
}

// A tool call's answer text; the flag marks answers the model must fix.
struct GrantAnswer {
  std::string text;
  bool is_error = false;
};

struct GrantContext {
  // Asks the person whether the model may have `run_command`; without it
  // the tool is refused.
  std::function<bool(const std::string& tool, const std::string& reason)> approve_run_command;
  // Called after every call with all of the turn's records, so the
  // statistics hold them even when the turn ends early.
  std::function<void(const std::vector<ToolRequestRecord>&)> replace_stats_records;
  // None when the person has no prompt clarifier.
  std::shared_ptr<Clarifier> clarifier;
  llm::HttpClient* http = nullptr;
  std::string request;  // the person's request as typed
  std::string language;
  // The text of each user message of the conversation, in order.
  std::vector<std::string> message_texts;
  std::chrono::milliseconds timeout{1200};
  std::stop_token stop;
};

// Trimmed string items, without empty ones and repeats; anything but an
// array gives nothing.
std::vector<std::string> read_tool_names(const nlohmann::json& names);
// Moves each named held-back spec to the granted ones; answers the guide
// sections not sent before, in order.
std::vector<std::string> grant_tools(TurnToolSet& tools, const std::vector<std::string>& names);
// Sends the record to the debug feed and keeps it.
void record_tool_request(TurnToolSet& tools, ToolRequestRecord record);
std::string join_tool_answer(const std::vector<std::string>& lines, const std::vector<std::string>& sections);
// White space runs become one space; cut after 300 characters with "…".
std::string squeeze_text(std::string_view text);

GrantAnswer handle_request_tools(TurnToolSet& tools, const nlohmann::json& input,
                                 const GrantContext& context);
GrantAnswer handle_find_tools(TurnToolSet& tools, const nlohmann::json& input, const GrantContext& context);

}  // namespace doskel::core
