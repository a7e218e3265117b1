// Every command of the stored-file explorer: listing and browsing, folders
// and moves, the text of files, opening and exporting.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

void register_vfile_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
