/*
 * Pairs the state's store pointer, taken at once, with a callback that runs check_can_create_apps
 * afresh on each call.
 */
#include "app/agent/tools/exec/tool_call_place.hpp"

#include "app/state/can_create_apps.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

core::connectors::ToolCallPlace tool_call_place(AppState& state) {
  return {state.store.get(), [&state] { return check_can_create_apps(state); }};
}

}  // namespace doskel::app
