/*
 * Stores a page's HTML in the page registry, then tells the front end its id through a task event.
 */
#include "app/screen/window_zero.hpp"

#include <nlohmann/json.hpp>

#include "app/events/page_app.hpp"
#include "app/events/task_events.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"

namespace doskel::app {

Result<void> emit_window_zero_page(std::uint64_t task, const std::string& id, const WindowZeroPage& page) {
  nlohmann::json payload{{"id", id}, {"title", page.title}};
  // Optional fields are left out unless set, so a missing key means the default.
  if (page.cached) payload["cached"] = true;
  if (page.keep) payload["keep"] = *page.keep;
  if (page.moved) payload["moved"] = true;
  return emit_task_event(task, "agent://render", with_page_app(std::move(payload), page.app));
}

Result<std::string> show_in_window_zero(AppState& state, std::uint64_t task, std::string html,
                                        const WindowZeroPage& page, std::string page_id) {
  // Registered before the event goes out, so the id is already known when a listener asks for it.
  std::string id = state.pages.register_page(task, std::move(html), std::move(page_id));
  TRY_VOID(emit_window_zero_page(task, id, page));
  return id;
}

}  // namespace doskel::app
