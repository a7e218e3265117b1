// Ending a task's approvals: the cards it still waits on, and what the
// person allowed for its session.
#pragma once

#include <cstdint>

namespace doskel::app {

struct AppState;
struct Approvals;

// Drops every pending approval of the task (each waiting request ends as a
// denial) and emits "approval://clear" with their ids, an empty list when
// there were none. The event goes out before the map is unlocked, so a card
// asked for afterwards can never be named in it.
void approval_clear_task(AppState& state, std::uint64_t task_id);

// Forgets the session grants of the task; the next such operation asks again.
void approval_forget_task(Approvals& approvals, std::uint64_t task_id);

// Forgets every session grant of every task, and the kept copy of the
// allowed web hosts, so the next web request reads them from the library,
// which may have gained or lost some in a replace or a merge.
void approval_clear_grants(Approvals& approvals);

}  // namespace doskel::app
