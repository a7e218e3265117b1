// The dialogs the front end opens for a choice it passes on: a folder to
// share and a SQLite database file to connect. Neither opens what was
// chosen; the command that receives the path checks it.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

// "pick_folder" and "pick_database_file". They run on the pool: the dialog
// hook waits for the main thread, so a body there would never return.
void register_dialog_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
