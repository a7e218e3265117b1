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
}

void register_session_commands(Dispatcher& dispatcher, AppState& state) {
  dispatcher.register_state(state);
  register_session_commands(dispatcher);
}

}  // namespace doskel::app
