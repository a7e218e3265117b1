#include "app/setup/app_state_setup.hpp"

#include <utility>

#include "app/connectors/connector_settings.hpp"
#include "app/tools/exec/web_request.hpp"

namespace doskel::app {

std::unique_ptr<AppState> make_app_state(std::string session_token, Config config) {
  auto state = std::make_unique<AppState>();
  state->session_token = std::move(session_token);
  state->config.set(std::move(config));
  state->web = std::make_shared<tools::WebClient>();
  install_connector_settings(*state);
  return state;
}

}  // namespace doskel::app
