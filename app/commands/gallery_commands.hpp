// The public gallery's commands: its pages and tile pictures, opening an
// app of it into the library, and the administrator's export of it.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

void register_gallery_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
