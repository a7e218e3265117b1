#include "app/agent/screen/window_zero.hpp"

#include "app/state/events/agent_events.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"

namespace doskel::app {

Result<void> emit_window_zero_page(std::uint64_t task, const std::string& id, const WindowZeroPage& page) {
  return emit_render(
      task, id, page.title,
      {.app = page_app(page.app), .cached = page.cached, .keep = page.keep, .moved = page.moved});
}

Result<std::string> show_in_window_zero(AppState& state, std::uint64_t task, std::string html,
                                        const WindowZeroPage& page, std::string page_id) {
  std::string id = state.pages.register_page(task, std::move(html), std::move(page_id));
  if (page.app) state.pages.bind_app(id, page.app->id);
  TRY_VOID(emit_window_zero_page(task, id, page));
  return id;
}

}  // namespace doskel::app
