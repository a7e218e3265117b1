// The commands through which the front end lists, saves, opens, deletes,
// restores, imports and exports layouts. The file format and the folder
// are the layout file module's; these read arguments, run the checks that
// come first and copy or replace a task's screen.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

// Import and export ask for their files through `dialogs`; without them
// they answer that no dialog can be shown.
void register_layout_commands(Dispatcher& dispatcher, FileDialogHooks dialogs = {});

}  // namespace doskel::app
