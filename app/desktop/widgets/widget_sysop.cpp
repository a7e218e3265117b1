#include "app/desktop/widgets/widget_sysop.hpp"

#include "app/agent/approval/connector_approval.hpp"
#include "app/agent/approval/request_approval.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/agent/pages/page_work.hpp"
#include "app/state/app_state.hpp"
#include "app/agent/tools/ops/operations.hpp"
#include "app/agent/tools/exec/app_exec_services.hpp"
#include "app/agent/tools/exec/tool_executor.hpp"
#include "core/connectors/connector_list.hpp"

namespace doskel::app {

Result<nlohmann::ordered_json> run_widget_sysop(AppState& state, Runtime& runtime, const sysop::SysOp& op,
                                                std::uint64_t task) {
  const auto& connectors = connector_registry(state);
  // The widget's page of now: a reloaded page is a new page, and what the
  // person allowed its former page for the session does not pass to it.
  const std::string page = state.pages.newest_page_of(task).value_or("");
  if (!request_approval(
          state, task, sysop::Asker{"widget", page}, op,
          connector_approval_options(state, connectors, true, page_from_other_account(state, page))))
    return fail("The user denied this action.");
  // Cancelling the widget's task ends what the widget has running.
  tools::ExecServices exec = tools::app_exec_services(state, &runtime, &connectors, {}, page_work(task));
  return tools::exec_sysop(op, exec);
}

}  // namespace doskel::app
