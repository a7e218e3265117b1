// The running turn's state, handed to each tool call and to the handlers of
// the streamed answer. The turn's step loop owns it; only the task's thread
// touches it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent/turn/stream_delta.hpp"
#include "app/agent/turn/tool_answer.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/files/export/screen_snapshot.hpp"
#include "app/state/task_session.hpp"
#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/llm/model_endpoint.hpp"
#include "core/tools/turn_tool_set.hpp"

namespace doskel::core::connectors {
class ConnectorRegistry;
}

namespace doskel::app {

struct AppState;
class Runtime;
class TurnStats;
struct TurnContext;
struct TurnSetup;
struct TurnState;

// The page this turn last put into window 0; shown and saved when the turn ends.
struct TurnPage {
  std::string title;
  std::string html;
  std::string id;  // its page in the registry
};

// The OpenUI program in window 0: until the turn first needs it, it is read
// from the conversation.
struct OpenUiOnScreen {
  bool looked_up = false;
  std::optional<std::string> program;
};

// Personal data in tool results for a model away from this computer.
class TurnPrivacy {
 public:
  virtual ~TurnPrivacy() = default;
  // The text with personal data replaced by placeholders, or an error text.
  virtual Result<std::string> scrub_text(std::string_view text) = 0;
  // One entry of the privacy log; `endpoint` is "<provider>/<model>".
  virtual void log_request(std::uint64_t task_id, std::string_view kind, std::string_view source,
                           std::string_view endpoint, std::string_view text) = 0;
  // The streamed answer shows the real values again. The store is pointed at
  // its file and opened when needed; an error leaves the placeholders seen.
  // These three run while the turn holds `lock_privacy_store`, so they take
  // no privacy lock of their own.
  virtual Result<void> open_for_reveal() { return fail("The privacy store is not available."); }
  virtual std::string reveal_in_text(std::string_view text) { return std::string(text); }
  // Writes the placeholders made since the last save.
  virtual Result<void> save_tokens() { return {}; }
};

// The neighbours a turn's tools reach. Each is set by whoever builds the
// turn; one left empty makes the tools that need it answer that they are
// not available, never a silent success (citations then simply wait in
// the turn).
struct ToolServices {
  // The tool's name is the second argument; empty: request_screen_snapshot.
  std::function<Result<ScreenSnapshot>(TurnState&, std::string_view)> screen_snapshot;
  // Prints the snapshot's page, its scripts disabled, into the PDF file at
  // the path (title, landscape).
  std::function<Result<void>(const std::string& html, const std::string& title, const std::string& path,
                             bool landscape)>
      render_pdf;
  // Keeps bytes as a stored file and answers the tool result.
  std::function<Result<nlohmann::json>(TurnState&, const nlohmann::json& input, const std::string& name,
                                       const std::vector<std::uint8_t>& bytes)>
      store_generated_file;
  // request_tools and find_tools (name, input).
  std::function<ToolAnswer(TurnState&, const std::string&, const nlohmann::json&)> grant_tools;
  // Every tool this turn does not run itself (name, input): the checked
  // system operations.
  std::function<ToolAnswer(TurnState&, const std::string&, const nlohmann::json&)> run_other_tool;
  // Puts a page into an extra window in place of what it showed; answers
  // the description of the screen.
  std::function<Result<std::string>(TurnState&, std::uint32_t window, const std::string& title,
                                    const std::string& html)>
      place_in_window;
  // Stores the turn's citations with the task's saved app.
  std::function<void(TurnState&)> save_citations;
  // Keeps the screen's windows and layout with the app on screen.
  std::function<void(TurnState&)> save_windows;
};

// A running turn as its tools see it. What the turn only reads is never
// copied: it is looked up in the turn's context and set-up and in the task's
// conversation, all of which outlive this state (run_turn_task owns the
// context, run_turn the set-up, the task's session the conversation, which
// the turn holds locked from its tools to its last step). The members below
// the references are the seams the turn is run through and what a tool may
// change.
struct TurnState {
  TurnState(TurnContext& context, const TurnSetup& setup, ConversationState& conversation);
  TurnState(const TurnState&) = delete;
  TurnState& operator=(const TurnState&) = delete;

  TurnContext& context;
  const TurnSetup& setup;
  // The task's conversation; the steps add to its messages, the tools change
  // its screen and the app in its window 0.
  ConversationState& held;
  const std::uint64_t task_id;
  std::vector<core::llm::ChatMessage>& conversation;  // held.messages
  std::optional<CurrentApp>& screen_app;              // the library app in window 0

  AppState& app() const;
  Runtime& runtime() const;
  TurnStats& stats() const;
  // The turn's cancel, handed to what its tools run (commands, connector calls).
  std::stop_token stop() const;
  // The request as the model is told it (masked under privacy).
  const std::string& request() const;
  const std::string& language() const;
  // The turn keeps nothing in the library.
  bool shell() const;
  // The extra window the person sent the request for; none: window 0.
  std::optional<std::uint32_t> target_window() const;
  bool privacy_on() const;
  const core::llm::ModelEndpoint& endpoint() const;
  // The connectors loaded in this run; none: no connector is set up.
  const core::connectors::ConnectorRegistry* connectors() const;

  TurnPrivacy* privacy = nullptr;
  ToolServices services;  // what the tools reach
  // Takes the closing "agent://done" payload; empty: it is sent at once.
  // The turn task sends it only after the turn's statistics row is written.
  std::function<void(TurnDone)> deliver_done;

  core::TurnToolSet tools;
  OpenUiOnScreen openui;
  // The JSON text of the citation array set_citations recorded.
  std::optional<std::string> citations;
  // A rendered app of this turn still waits to be saved; citations go with it.
  bool app_save_pending = false;
  std::optional<TurnPage> page;
  // The person's text when the last save of the turn's app failed; none
  // once a save succeeds. The end of the turn tells it instead of success.
  std::optional<std::string> save_failure;
  TurnStream stream;
};

}  // namespace doskel::app
