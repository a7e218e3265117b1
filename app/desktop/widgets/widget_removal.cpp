#include "app/desktop/widgets/widget_removal.hpp"

#include "app/agent/turn/turn_control.hpp"
#include "app/agent/approval/approval_cleanup.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

std::optional<DesktopWidget> drop_desktop_widget(DesktopWidgets& widgets, AppState* state,
                                                 std::string_view label, const std::filesystem::path& file) {
  auto removed = widgets.remove(label);
  if (!removed) return std::nullopt;
  if (!removed->app_window) save_desktop_widgets(widgets, file);
  if (state) {
    approval_clear_task(*state, removed->task_id);
    approval_forget_task(state->approvals, removed->task_id);
    state->pages.forget_owner_pages(removed->task_id);
    (void)remove_task_session(*state, removed->task_id);
  }
  return removed;
}

std::optional<DesktopWidget> drop_widget_on_close_request(DesktopWidgets& widgets, AppState* state,
                                                          std::string_view label,
                                                          const std::filesystem::path& file, bool quitting) {
  if (quitting) return std::nullopt;
  return drop_desktop_widget(widgets, state, label, file);
}

}  // namespace doskel::app
