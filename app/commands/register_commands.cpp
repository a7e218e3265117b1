#include "commands/register_commands.hpp"

#include "commands/session_commands.hpp"

namespace doskel::app {

void register_commands(Dispatcher& dispatcher) { register_session_commands(dispatcher); }

}  // namespace doskel::app
