// "open_sample": one of the built-in sample apps on a task's screen as a
// fresh conversation, kept in the library when the library can be written.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_sample_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
