// "export_apps_zip": the apps the person ticked leave as one ZIP archive of
// app files, one entry per id given, named after the app's title. The apps
// are read before the save dialog shows; the body runs on the worker pool.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

void register_app_archive_export_command(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
