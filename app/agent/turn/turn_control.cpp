#include "app/agent/turn/turn_control.hpp"

#include <optional>
#include <utility>

#include "app/agent/turn/turn_task.hpp"
#include "app/agent/approval/approval_cleanup.hpp"
#include "app/agent/pages/page_work.hpp"
#include "app/midi/midi_sessions.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

void cancel_task_turn(AppState& state, std::uint64_t task_id) {
  auto session = task_session(state, task_id);
  // Taken out under the same lock that send_message checks and stores under.
  std::optional<TurnHandle> turn = session->turn.with(
      [](std::optional<TurnHandle>& stored) { return std::exchange(stored, std::nullopt); });
  if (turn) turn->abort();
  stop_page_work(task_id);
  approval_clear_task(state, task_id);
  state.choices.drop_task(task_id);
  state.tool_reviews.drop_task(task_id);
  state.part_reviews.drop_task(task_id);
}

void cancel_all_turns(AppState& state) {
  for (const std::uint64_t task_id : running_turn_tasks()) cancel_task_turn(state, task_id);
  stop_all_page_work();
}

std::shared_ptr<TaskSession> remove_task_session(AppState& state, std::uint64_t task_id) {
  return state.tasks.take(task_id);
}

void start_new_conversation(AppState& state, std::uint64_t task_id) {
  cancel_task_turn(state, task_id);
  auto session = task_session(state, task_id);
  {
    // Waits for the stopped turn, which may still hold the conversation.
    auto conversation = session->conversation_state.lock();
    *conversation = ConversationState{};
  }
  session->renew_session_name();
  state.pages.forget_owner_pages(task_id);
  approval_forget_task(state.approvals, task_id);
  // The task's pages start again without the devices they held.
  if (state.midi) midi_release_task_clients(*state.midi, task_id);
}

}  // namespace doskel::app
