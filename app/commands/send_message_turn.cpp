/*
 * Connects send_message to spawn_turn, with one read-only set of services shared by the turns it
 * starts.
 */
#include "app/commands/send_message_turn.hpp"

#include <memory>

#include "app/agent/turn/turn_task.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/turn_commands.hpp"
#include "app/agent/turn/user_message.hpp"

namespace doskel::app {

void register_send_message_turn(Dispatcher& dispatcher) {
  auto services = std::make_shared<const TurnServices>(default_turn_services());
  // The handler refers to the dispatcher, which must outlive it, and asks for the state at each
  // call, not at registration.
  register_send_message(dispatcher, [&dispatcher, services](Runtime& runtime, TurnRequest request) {
    // Commands run only once the state is registered.
    return spawn_turn(runtime, *dispatcher.state(), services, std::move(request));
  });
}

}  // namespace doskel::app
