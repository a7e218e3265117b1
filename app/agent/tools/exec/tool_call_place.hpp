// What a connector's tools reach in this process: the open library, with
// the signed-in account deciding whether new apps may be added.
#pragma once

#include "core/connectors/connector.hpp"

namespace doskel::app {

struct AppState;

// Holds the state's library as it is now; the account check reads the state
// when a tool asks, so `state` must outlive the call.
core::connectors::ToolCallPlace tool_call_place(AppState& state);

}  // namespace doskel::app
