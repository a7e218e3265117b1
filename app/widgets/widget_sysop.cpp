#include "app/widgets/widget_sysop.hpp"

#include "app/approval/request_approval.hpp"
#include "app/state/app_state.hpp"
#include "app/tools/exec/tool_executor.hpp"

namespace doskel::app {

Result<nlohmann::ordered_json> run_widget_sysop(AppState& state, Runtime& runtime, const sysop::SysOp& op,
                                                std::uint64_t task) {
  if (!request_approval(state, task, sysop::Asker{"widget", ""}, op)) return fail("The user denied this action.");
  tools::ExecServices exec;
  exec.state = &state;
  exec.runtime = &runtime;
  exec.store = state.store.get();
  exec.web = state.web.get();
  return tools::exec_sysop(op, exec);
}

}  // namespace doskel::app
