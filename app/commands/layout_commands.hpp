// The commands through which the front end lists, saves, opens, deletes,
// restores, imports and exports layouts. The file format and the folder
// are the layout file module's; these read arguments, run the checks that
// come first and copy or replace a task's screen.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_layout_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
