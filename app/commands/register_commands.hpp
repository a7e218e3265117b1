// Registers the handlers of every command that is built. Each subsystem adds
// its own registration call here.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
