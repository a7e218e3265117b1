#include "app/library/open_library_app.hpp"

#include <utility>

#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::app {

namespace {
// The name changes before the lock is taken, so a turn that still holds the
// old conversation cannot log under the new name.
void show_fresh(AppState& state, std::uint64_t task, const SavedApp& app, const std::string& request,
                const std::string& message, std::optional<core::screen::TiledScreen> kept) {
  auto session = task_session(state, task);
  session->renew_session_name();
  auto held = session->conversation_state.lock();
  *held = ConversationState{};
  held->requests = {request};
  if (kept) held->screen = std::move(*kept);
  reopen_saved_app(state, task, *held, app, request, message);
}

}  // namespace

Result<void> open_app_in_task(AppState& state, std::uint64_t task, std::optional<std::uint64_t> window,
                              const SavedApp& app, const std::string& request, const std::string& message) {
  auto session = task_session(state, task);
  std::optional<core::screen::TiledScreen> kept;
  {
    auto held = session->conversation_state.lock();
    const std::size_t extra = held->screen.windows.size();
    if (window && *window >= 1 && *window <= extra)
      return open_saved_app_in_window(state, task, *held, app, *window, request, false);
    if (window && *window == 0 && extra >= 1) {
      // The windows beside the app stay, now as the person's own.
      kept = std::exchange(held->screen, core::screen::TiledScreen{});
      for (auto& w : kept->windows) w.shell = true;
      kept->pending.reset();
    }
  }
  show_fresh(state, task, app, request, message, std::move(kept));
  return {};
}

void show_app_in_task(AppState& state, std::uint64_t task, const SavedApp& app, const std::string& request,
                      const std::string& message) {
  show_fresh(state, task, app, request, message, std::nullopt);
}

}  // namespace doskel::app
