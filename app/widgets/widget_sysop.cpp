#include "app/widgets/widget_sysop.hpp"

#include "app/approval/connector_approval.hpp"
#include "app/approval/request_approval.hpp"
#include "app/connectors/connector_calls.hpp"
#include "app/state/app_state.hpp"
#include "app/tools/exec/tool_executor.hpp"
#include "core/connectors/connector_list.hpp"

namespace doskel::app {

Result<nlohmann::ordered_json> run_widget_sysop(AppState& state, Runtime& runtime, const sysop::SysOp& op,
                                                std::uint64_t task) {
  const auto& connectors = core::connectors::builtin_connectors();
  if (!request_approval(state, task, sysop::Asker{"widget", ""}, op,
                        connector_approval_options(state, connectors)))
    return fail("The user denied this action.");
  tools::ExecServices exec;
  exec.state = &state;
  exec.runtime = &runtime;
  exec.store = state.store.get();
  exec.web = state.web.get();
  exec.connectors = &connectors;
  exec.call_connector = [&state, &connectors](const core::connectors::Connector& connector,
                                              const std::string& tool, const nlohmann::json& args) {
    return call_connector_tool(state, connectors, connector, tool, args);
  };
  exec.list_connectors = [&state, &connectors] { return list_connectors_json(state, connectors); };
  return tools::exec_sysop(op, exec);
}

}  // namespace doskel::app
