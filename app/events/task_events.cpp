#include "app/events/task_events.hpp"

#include "app/events/events.hpp"

namespace doskel::app {

Result<void> emit_task_event(std::uint64_t task_id, std::string_view name, nlohmann::json payload) {
  if (!payload.is_object()) payload = nlohmann::json::object();
  payload["task"] = task_id;
  return emit_event(name, payload);
}

}  // namespace doskel::app
