// The commands that start, stop and close a task's work and answer the
// questions a running turn asks the person.
#pragma once

#include "app/agent/turn/turn_control.hpp"

namespace doskel::app {

class Dispatcher;

// cancel, close_task, new_conversation and the four resolve commands.
void register_turn_commands(Dispatcher& dispatcher);

// send_message, which starts each turn with `spawn`.
void register_send_message(Dispatcher& dispatcher, SpawnTurn spawn);

}  // namespace doskel::app
