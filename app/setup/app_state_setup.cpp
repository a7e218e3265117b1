#include "app/setup/app_state_setup.hpp"

#include <utility>

#include "app/agent/turn/sql_result_masker.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/agent/tools/exec/web_request.hpp"

namespace doskel::app {

std::unique_ptr<AppState> make_app_state(std::string session_token, Config config) {
  auto state = std::make_unique<AppState>();
  state->session_token = std::move(session_token);
  state->config.set(std::move(config));
  state->web = std::make_shared<tools::WebClient>();
  install_connector_settings(*state);
  return state;
}

void install_connector_settings(AppState& state) {
  state.connectors = std::make_shared<StateConnectors>(state);
  state.clear_connector_state_cache = [app = &state] { clear_connector_state_cache(*app); };
  state.sql_masker = std::make_shared<StateSqlMasker>(state);
}

}  // namespace doskel::app
