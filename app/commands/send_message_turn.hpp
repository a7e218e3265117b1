// send_message with the real turn task behind it.
#pragma once

namespace doskel::app {

class Dispatcher;

// Registers send_message so each request starts spawn_turn with this
// build's turn services. Registering again replaces it.
void register_send_message_turn(Dispatcher& dispatcher);

}  // namespace doskel::app
