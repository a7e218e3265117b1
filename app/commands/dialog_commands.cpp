/*
 * Shows a folder or file dialog through the given hooks and turns its outcome into the command's
 * answer: an error text, null or the path as text.
 */
#include "app/commands/dialog_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "base/env/home_dir.hpp"

namespace doskel::app {

namespace {

// The outer layer holds a failed dialog and the inner one is empty when there is no path, which
// answers null and not an error. Both must be tested before `**picked` may be read.
CommandResult answer_path(const PickedPath& picked) {
  if (!picked) return std::unexpected(picked.error().message);
  if (!*picked) return nullptr;
  return path_display(**picked);
}

}  // namespace

void register_dialog_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("pick_folder", [dialogs](CommandContext&) {
    return answer_path(
        pick_path(dialogs, DialogRequest{DialogMode::Folder, "Share a folder", {}, home_dir(), ""}));
  });
  dispatcher.add("pick_database_file", [dialogs](CommandContext&) {
    const std::vector<FileFilter> filters{{"SQLite database", {"db", "sqlite", "sqlite3", "db3"}},
                                          {"All files", {"*"}}};
    return answer_path(pick_path(
        dialogs, DialogRequest{DialogMode::OpenFile, "Add a SQLite database", filters, home_dir(), ""}));
  });
}

}  // namespace doskel::app
