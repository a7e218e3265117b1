// One app, or whatever a task shows, leaving as a file and coming back:
// save, export (as an app file or as a plain web page), open onto a task's
// screen, and import into the library in two steps. Bodies run on a pool
// thread; the dialogs wait for the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

struct AppFileServices {
  FileDialogHooks dialogs;
  // The page made self-contained (theme, styles and helper script inline),
  // from the texts the shell carries.
  std::function<std::string(std::string_view html)> self_contained;
};

// "save_app", "export_app", "export_answer", "open_app", "import_app_pick"
// and "import_app_save".
void register_app_file_commands(Dispatcher& dispatcher, AppFileServices services);

}  // namespace doskel::app
