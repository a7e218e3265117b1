#include "app/events/page_app.hpp"

#include "app/events/task_events.hpp"

namespace doskel::app {

nlohmann::json with_page_app(nlohmann::json payload, const std::optional<CurrentApp>& app) {
  if (app) payload["app"] = app->id;
  return payload;
}

void announce_saved_page(std::uint64_t task_id, const std::string& page, std::int64_t app) {
  if (page.empty()) return;
  (void)emit_task_event(task_id, "agent://saved", {{"id", page}, {"app", app}});
}

}  // namespace doskel::app
