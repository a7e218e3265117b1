// Building the shared state at start. It sits above the state because it
// fills in the state's connectors and web client, which stand on the state.
#pragma once

#include <memory>
#include <string>

#include "app/state/app_state.hpp"

namespace doskel::app {

// The state as the setup builds it: the session token and the settings read
// at start. Everything else starts empty.
std::unique_ptr<AppState> make_app_state(std::string session_token, Config config);

}  // namespace doskel::app
