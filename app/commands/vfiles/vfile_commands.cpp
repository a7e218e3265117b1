/*
 * Registers the explorer's commands by calling the registration function of each group in turn.
 */
#include "app/commands/vfiles/vfile_commands.hpp"

#include <utility>

#include "app/commands/vfiles/vfile_list_commands.hpp"
#include "app/commands/vfiles/vfile_open_commands.hpp"
#include "app/commands/vfiles/vfile_text_commands.hpp"
#include "app/commands/vfiles/vfolder_commands.hpp"

namespace doskel::app {

void register_vfile_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  register_vfile_list_commands(dispatcher);
  register_vfolder_commands(dispatcher);
  register_vfile_text_commands(dispatcher);
  // Only this group asks for paths through dialogs, so the hooks can be moved instead of copied.
  register_vfile_open_commands(dispatcher, std::move(dialogs));
}

}  // namespace doskel::app
