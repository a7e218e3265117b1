// Building the shared state at start. It sits above the state because it
// fills in the state's connectors, masker and web client, which stand on
// the state.
#pragma once

#include <memory>
#include <string>

#include "app/state/app_state.hpp"

namespace doskel::app {

// The state as the setup builds it: the session token and the settings read
// at start. Everything else starts empty.
std::unique_ptr<AppState> make_app_state(std::string session_token, Config config);

// What make_app_state installs: the state's connectors, the vault commands'
// hook and the masker of SQL results, all over this state.
void install_connector_settings(AppState& state);

}  // namespace doskel::app
