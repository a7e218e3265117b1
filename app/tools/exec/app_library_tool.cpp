/*
 * Refuses the call when no library is open, and otherwise passes it to the core tools with a
 * callback that checks the right to create apps.
 */
#include "app/tools/exec/app_library_tool.hpp"

#include "app/state/can_create_apps.hpp"
#include "app/state/app_state.hpp"
#include "core/library_tools/app_library_tools.hpp"

namespace doskel::app {

Result<nlohmann::ordered_json> run_app_library_tool(AppState& state, std::string_view tool,
                                                    const core::connectors::ConnectorValues& values,
                                                    const nlohmann::json& args) {
  if (!state.store) return fail("The library is not open.");
  // Core receives the check uncalled; the lambda refers to the caller's state.
  return core::run_app_library_tool(*state.store, tool, values, args,
                                    [&state] { return check_can_create_apps(state); });
}

}  // namespace doskel::app
