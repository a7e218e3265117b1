#include "app/agent/approval/approval_cleanup.hpp"

#include <string>
#include <vector>

#include "app/state/events/approval_events.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

void approval_clear_task(AppState& state, std::uint64_t task_id) {
  state.approvals.pending.drop_task(
      task_id, [](const std::vector<std::string>& ids) { (void)emit_approval_clear(ids); });
}

void approval_forget_task(Approvals& approvals, std::uint64_t task_id) {
  approvals.session_grants.with([&](std::set<std::pair<std::uint64_t, std::string>>& grants) {
    std::erase_if(grants, [&](const auto& grant) { return grant.first == task_id; });
  });
}

void approval_clear_grants(Approvals& approvals) {
  approvals.session_grants.with(
      [](std::set<std::pair<std::uint64_t, std::string>>& grants) { grants.clear(); });
  approvals.allowed_hosts.forget();
}

}  // namespace doskel::app
