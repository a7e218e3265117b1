// Showing an app of the library on a task's screen at the person's request.
#pragma once

namespace doskel::app {

class Dispatcher;

// "open_from_cache" and "task_app".
void register_library_open_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
