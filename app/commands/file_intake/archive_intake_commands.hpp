// The commands that bring a whole tree of files in at once: "vfile_drop_zip"
// (a dropped ZIP archive as the raw body) and "vfiles_import_folder" (a
// folder picked in a dialog). Both answer an ImportReport and report their
// progress per file as "files://progress" {id, done, total} when the front
// end names an id ("x-progress" beside a raw body, `progress` otherwise).
// Asynchronous: the dialog and the work run on the blocking pool.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

void register_archive_intake_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

// The folder dialog of an import: "Import folder", starting in Documents in
// the home folder (or "."). Nothing when cancelled or not a local path.
PickedPath pick_import_folder(const FileDialogHooks& dialogs);

}  // namespace doskel::app
