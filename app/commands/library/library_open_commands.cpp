#include "app/commands/library/library_open_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/library/open_library_app.hpp"
#include "app/library/opened_app.hpp"
#include "app/state/app_state.hpp"
#include "app/library/library_gate.hpp"
#include "base/try.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::app {

namespace {
constexpr const char* kTurnRuns = "Still working on the previous request. Press Esc to stop it.";
constexpr const char* kOpened = "Opened from your library.";
}  // namespace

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
        if (!*cached) return fail(kAppGone);
        const SavedApp app = saved_app_from_cache(**cached);
        std::string request;
        if (auto meta = state.store->meta(id); meta && *meta)
          request = store::chain_first_request((*meta)->prompt);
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
