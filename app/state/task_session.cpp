#include "app/state/task_session.hpp"

#include "app/state/app_state.hpp"

namespace doskel::app {

std::string new_session_name() { return "brisel-" + make_session_token(); }

std::shared_ptr<TaskSession> TaskMap::get_or_create(std::uint64_t task_id) {
  // Built under the lock, so two first calls for one task share one session.
  std::lock_guard lock(mutex_);
  auto& slot = sessions_[task_id];
  if (!slot) slot = std::make_shared<TaskSession>(task_id);
  return slot;
}

std::shared_ptr<TaskSession> TaskMap::find(std::uint64_t task_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(task_id);
  return it == sessions_.end() ? nullptr : it->second;
}

bool TaskMap::any_busy() const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, session] : sessions_)
    if (task_is_busy(*session)) return true;
  return false;
}

void TaskMap::remove(std::uint64_t task_id) { take(task_id); }

std::shared_ptr<TaskSession> TaskMap::take(std::uint64_t task_id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(task_id);
  if (it == sessions_.end()) return nullptr;
  auto session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

bool task_is_busy(const TaskSession& session) {
  return session.turn.with([](const std::optional<TurnHandle>& turn) { return turn && !turn->completed(); });
}

}  // namespace doskel::app
