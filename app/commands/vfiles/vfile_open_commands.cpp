/*
 * Opens a stored file with the system's program or exports a copy to a path the person picks. Both
 * commands fetch the library first; only the export needs the dialog hooks.
 */
#include "app/commands/vfiles/vfile_open_commands.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "app/state/library_store.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/agent/tools/exec/open_vfile.hpp"
#include "app/agent/tools/exec/vfile_tools.hpp"
#include "base/env/home_dir.hpp"
#include "base/files/atomic_file.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

// Without a known home directory the dialog starts in the working directory.
fs::path documents_or_dot() {
  const auto home = home_dir();
  return home ? *home / "Documents" : fs::path(".");
}

CommandResult export_file(store::Store& store, const FileDialogHooks& dialogs, std::int64_t id) {
  // Checked before the dialog opens, so nobody picks a place for a file that is gone.
  const auto file = store.vfile_get(id);
  if (!file) return fail("That file no longer exists.");
  const DialogRequest request{
      DialogMode::SaveFile, "Save file", {}, documents_or_dot(), tools::sanitize_file_name(file->name)};
  TRY(picked, pick_path(dialogs, request));
  // A dialog closed without a choice is not a failure: null is answered and nothing is written.
  if (!picked) return nullptr;
  // Read only after the choice, so a cancelled export loads no data; the content may have gone
  // while the dialog was open, hence the second check.
  const auto bytes = store.vfile_data(id);
  if (!bytes) return fail("The file's data is missing.");
  // Written beside the chosen file and renamed over it: a failed save leaves
  // a file that was there whole.
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = write_file_atomically(*picked, view, 0644); !written)
    return fail("Could not save: " + written.error().message);
  return store::ojson(path_display(*picked));
}

}  // namespace

void register_vfile_open_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("vfile_open_ui", args(arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::int64_t id) -> CommandResult {
                   TRY(store, library_store(ctx.state));
                   TRY(opened, open_vfile_with_system(*store, id));
                   (void)opened;
                   return nullptr;
                 });

  // The closure owns the hooks, so they last as long as the registered command.
  dispatcher.add("vfile_export_ui", args(arg<std::int64_t>("id")),
                 [dialogs = std::move(dialogs)](CommandContext& ctx, std::int64_t id) -> CommandResult {
                   TRY(store, library_store(ctx.state));
                   return export_file(*store, dialogs, id);
                 });
}

}  // namespace doskel::app
