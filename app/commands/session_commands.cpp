#include "commands/session_commands.hpp"

#include "commands/dispatcher.hpp"
#include "state/app_state.hpp"

namespace doskel::app {

void register_session_commands(Dispatcher& dispatcher, AppState& state) {
  // One atomic exchange: of two simultaneous first calls exactly one wins.
  dispatcher.add("get_session_token", CommandKind::Sync, [&state](const CommandCall&) -> CommandResult {
    if (state.token_issued.exchange(true)) return std::unexpected(std::string("token already issued"));
    return nlohmann::json(state.session_token);
  });
}

}  // namespace doskel::app
