// The person's earlier requests: the threads of the history window, deleting
// a request or a whole thread, and what the message box suggests and steps
// through with the arrow keys. None depends on a task.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_history_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
