// The start of every turn, before a prompt is composed: the model login,
// privacy, the first statistics, the repaired conversation, the window the
// request is about, the request record, the completed-app refusal and the
// conversation's route.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/turn/turn_context.hpp"
#include "base/error.hpp"
#include "core/clarify/clarifier.hpp"
#include "core/clarify/clarifier_view.hpp"
#include "core/like_app/like_app.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::app {

struct ConversationState;

struct TurnSetup {
  core::llm::ModelEndpoint endpoint;
  bool privacy_model = false;
  bool privacy_clarifier = false;
  std::shared_ptr<core::Clarifier> clarifier;  // none without one

  bool first_request = false;
  bool new_window = false;
  bool log_after_lookup = false;
  std::uint32_t target_window = 0;
  bool window_targeted = false;

  // The clarifier composes the prompt and no route is asked.
  bool auto_mode = false;
  // Settled for the conversation; read again from the session by the
  // later steps, kept here as this turn saw them.
  bool scholar = false;
  bool openui = false;
  std::string route_reason;  // empty in auto mode
  std::optional<core::ClarifierRoute> route;

  // A saved app answered the request: the model is not asked.
  bool answered_from_library = false;

  // The saved apps named with /like-app, for the user message and the
  // reference tool, and the connectors their pages call.
  std::vector<core::ReferenceApp> reference_apps;
  std::vector<std::string> needed_connectors;
};

// Logs the turn's request in the library's request history and keeps it in
// the conversation's requests; the caller holds the conversation lock.
void record_turn_request(TurnContext& turn, ConversationState& conversation);

// Answers the set-up, or the failure that ends the turn. A stop while the
// clarifier is asked ends it as cancelled (ErrorKind::Cancelled).
Result<TurnSetup> set_up_turn(TurnContext& turn);

}  // namespace doskel::app
