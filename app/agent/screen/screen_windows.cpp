#include "app/agent/screen/screen_windows.hpp"

#include "app/state/events/agent_events.hpp"
#include "app/state/app_state.hpp"
#include "base/diagnostics.hpp"

namespace doskel::app {
namespace {

// A window's page belongs to the saved app whose page it shows (the library
// keeps one app per page), else to the app the window came with; what a
// page may do without asking depends on whose app it is.
std::optional<std::int64_t> window_page_app(AppState& state, const core::screen::Window& window,
                                            std::optional<std::int64_t> app) {
  if (window.shell) return std::nullopt;
  if (state.store)
    if (auto found = state.store->find_by_html(window.html); found && *found) return **found;
  return app;
}

}  // namespace

void emit_screen_windows(AppState& state, std::uint64_t task_id, const core::screen::TiledScreen& screen,
                         std::uint64_t n, std::optional<std::int64_t> app) {
  if (n == 0 || n > screen.windows.size()) return;
  const auto& window = screen.windows[n - 1];
  const std::string page =
      state.pages.register_page(task_id, window.html, {}, window_page_app(state, window, app));
  (void)emit_split_window(task_id, screen, n, page, window.title);
}

Result<void> update_screen_windows(AppState& state, std::uint64_t task_id, core::screen::TiledScreen& screen,
                                   std::uint64_t n, std::string title, std::string html,
                                   const std::optional<core::screen::Place>& place, bool shell) {
  const std::uint64_t columns = state.config.with([](const Config& config) { return config.window_columns; });
  auto put = core::screen::screen_put_window(
      screen, n, core::screen::Window{std::move(title), std::move(html), shell}, place, columns);
  if (!put) return std::unexpected(put.error());
  emit_screen_windows(state, task_id, screen, n);
  return {};
}

void save_app_windows(AppState& state, const ConversationState& conversation) {
  if (!conversation.current_app || !state.store) return;
  core::screen::TiledScreen copy;
  copy.windows = conversation.screen.windows;
  copy.tree = conversation.screen.tree;
  copy.columns = conversation.screen.columns;
  // From the highest number down, so the numbers still to close stay put.
  for (std::size_t n = copy.windows.size(); n >= 1; --n)
    if (copy.windows[n - 1].shell) (void)core::screen::screen_close_window(copy, n);
  if (auto saved = state.store->set_windows(conversation.current_app->id, core::screen::stored_windows(copy));
      !saved)
    log_line("could not save the windows: " + saved.error().message);
}

}  // namespace doskel::app
