// The side-panel chat's history: reading, clearing and removing one entry.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_chat_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
