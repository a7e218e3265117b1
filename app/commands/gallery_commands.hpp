// The public gallery's commands: its pages and tile pictures, opening an
// app of it into the library, ratings, making an app public, the terms,
// blocks and reports, the tutorial's app, and the administrator's export.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

void register_gallery_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
