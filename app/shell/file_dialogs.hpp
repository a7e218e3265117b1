// File dialogs of the desktop (GtkFileChooserNative, so a portal is used
// where one runs), shown on the main thread for work on other threads.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

FileDialogHooks native_file_dialogs();

}  // namespace doskel::app
