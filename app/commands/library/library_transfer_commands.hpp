// The whole library as one file: "export_all" writes a copy, "import_all"
// replaces the library by a picked file, "import_local_db" adds a picked
// library file to the library in use (local or on the account server).
// Bodies run on the worker pool; the merge's dialog and the merge itself
// are handed to the blocking pool. After a replace or a merge the running
// program is told (LibraryResets).
#pragma once

#include <optional>

#include "app/desktop/dialogs/file_dialogs.hpp"
#include "app/library/library_resets.hpp"

namespace doskel::app {

class Dispatcher;

struct LibraryTransferServices {
  FileDialogHooks dialogs;
  // None: the resets of the running program's state.
  std::optional<LibraryResets> resets;
};

void register_library_transfer_commands(Dispatcher& dispatcher, LibraryTransferServices services);

}  // namespace doskel::app
