#include "app/commands/session_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/platform/settings/person_notices.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

void register_session_commands(Dispatcher& dispatcher) {
  // One atomic exchange: of two simultaneous first calls exactly one wins.
  dispatcher.add("get_session_token", [](CommandContext& ctx) -> CommandResult {
    if (ctx.state.token_issued.exchange(true)) return std::unexpected(std::string("token already issued"));
    return nlohmann::json(ctx.state.session_token);
  });
  dispatcher.add("take_notices", [](CommandContext&) -> CommandResult { return take_person_notices(); });
  // Both on the main thread, which delivers the events: what the window is
  // told it shows is what it was sent, no event more or less.
  dispatcher.add(
      "note_open_tasks", args(arg<std::vector<std::uint64_t>>("tasks"), arg<std::uint64_t>("front")),
      [](CommandContext& ctx, std::vector<std::uint64_t> tasks, std::uint64_t front) -> CommandResult {
        ctx.state.shown_tasks.set_open(tasks, front);
        return nullptr;
      });
  dispatcher.add("shown_tasks",
                 [](CommandContext& ctx) -> CommandResult { return ctx.state.shown_tasks.snapshot(); });
}

void register_session_commands(Dispatcher& dispatcher, AppState& state) {
  dispatcher.register_state(state);
  register_session_commands(dispatcher);
}

}  // namespace doskel::app
