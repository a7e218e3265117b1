// Starting, stopping and ending the work of a task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/state/task_session.hpp"

namespace doskel::app {

class Runtime;
struct AppState;
struct TurnRequest;

// Starts a turn as a task of the runtime and answers its handle at once;
// the turn marks the handle finished when it ends, however it ends.
using SpawnTurn = std::function<TurnHandle(Runtime& runtime, TurnRequest request)>;

// Stops the task's running turn (at its next waiting point) and drops every
// answer the task still waits for from the person: pending approvals end as
// denials and are withdrawn with "approval://clear", choices and reviews
// wake with no answer. Makes the task's session when it has none.
void cancel_task_turn(AppState& state, std::uint64_t task_id);

// The orderly quit's first step: every task's turn is stopped, every card,
// choice and review still waiting is dropped and every page's work is
// stopped, turn or none, so no job of the runtime waits on a person whose
// window is gone or on a peer. Only for a quit: later page calls find their
// work stopped.
void cancel_all_turns(AppState& state);

// Takes the task's session out of the task map and answers it, or null. Work
// that still holds the session keeps it until it lets go.
std::shared_ptr<TaskSession> remove_task_session(AppState& state, std::uint64_t task_id);

// The task starts afresh: its turn is stopped, its conversation emptied
// once the stopped turn has let go of it, its session renamed, and what the
// person allowed for the session forgotten.
void start_new_conversation(AppState& state, std::uint64_t task_id);

}  // namespace doskel::app
