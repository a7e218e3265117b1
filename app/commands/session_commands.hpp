// Commands of the session itself: handing out the session token.
#pragma once

namespace doskel::app {

class Dispatcher;
struct AppState;

void register_session_commands(Dispatcher& dispatcher);

// Registers `state` with the dispatcher as well.
void register_session_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace doskel::app
