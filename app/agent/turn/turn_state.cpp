#include "app/agent/turn/turn_state.hpp"

#include "app/agent/turn/turn_request.hpp"
#include "app/agent/turn/turn_setup.hpp"
#include "app/connectors/connector_settings.hpp"

namespace doskel::app {

TurnState::TurnState(TurnContext& context, const TurnSetup& setup, ConversationState& conversation)
    : context(context),
      setup(setup),
      held(conversation),
      task_id(context.session.task_id),
      conversation(conversation.messages),
      screen_app(conversation.current_app) {}

AppState& TurnState::app() const { return context.state; }
Runtime& TurnState::runtime() const { return context.runtime; }
TurnStats& TurnState::stats() const { return context.stats; }
std::stop_token TurnState::stop() const { return context.stop; }
const std::string& TurnState::request() const { return context.text; }
const std::string& TurnState::language() const { return context.request.language; }
bool TurnState::shell() const { return context.request.shell; }

std::optional<std::uint32_t> TurnState::target_window() const {
  if (setup.window_targeted && setup.target_window != 0) return setup.target_window;
  return std::nullopt;
}

bool TurnState::privacy_on() const { return setup.privacy_model; }
const core::llm::ModelEndpoint& TurnState::endpoint() const { return setup.endpoint; }

const core::connectors::ConnectorRegistry* TurnState::connectors() const {
  return registry_for_state(context.state, context.services.connectors);
}

}  // namespace doskel::app
