#include "app/library/open_library_app.hpp"

#include <utility>

#include "app/dispatch/dispatcher.hpp"
#include "app/library/opened_app.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::app {

namespace {
constexpr const char* kTurnRuns = "Still working on the previous request. Press Esc to stop it.";
constexpr const char* kGone = "That app is no longer in the library.";
constexpr const char* kOpened = "Opened from your library.";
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

void register_library_open_commands(Dispatcher& dispatcher) {
  dispatcher.add(
      "open_from_cache",
      args(arg<std::uint64_t>("task"), arg<std::int64_t>("id"), arg<std::optional<std::uint64_t>>("window")),
      [](CommandContext& ctx, std::uint64_t task, std::int64_t id,
         std::optional<std::uint64_t> window) -> CommandResult {
        AppState& state = ctx.state;
        if (task_is_busy(*task_session(state, task))) return fail(kTurnRuns);
        if (!state.store) return fail("The library is not available.");
        auto cached = state.store->get(id);
        if (!cached) return std::unexpected(cached.error());
        if (!*cached) return fail(kGone);
        const SavedApp app = saved_app_from_cache(**cached);
        std::string request;
        if (auto meta = state.store->meta(id); meta && *meta) request = store::chain_first_request((*meta)->prompt);
        if (auto opened = open_app_in_task(state, task, window, app, request, kOpened); !opened)
          return std::unexpected(opened.error());
        return opened_app_json({app.title, request, ""});
      });
  dispatcher.add("task_app", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   auto session = task_session(ctx.state, task);
                   auto held = session->conversation_state.try_lock();
                   if (!held) return fail("busy");
                   if (!(*held)->current_app) return nullptr;
                   return (*held)->current_app->id;
                 });
}

}  // namespace doskel::app
