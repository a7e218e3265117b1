// vfile_open_ui and vfile_export_ui: a stored file opened with the
// computer's default app, or saved where the person chooses. Both run on the
// blocking pool; the save dialog waits there for the person.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

void register_vfile_open_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
