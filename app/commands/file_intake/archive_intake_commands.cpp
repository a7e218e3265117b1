/*
 * Brings a ZIP archive or a picked folder into the stored files. Both commands take the library
 * and the upload limit, hand the tree to an intake function with an optional progress callback,
 * and answer its report as JSON. They differ in their source: one reads the headers and raw body
 * of the call, the other typed arguments and a dialog.
 */
#include "app/commands/file_intake/archive_intake_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/commands/file_intake/intake_commands.hpp"
#include "app/state/events/progress_events.hpp"
#include "app/library/intake/file_intake.hpp"
#include "app/library/intake/folder_import.hpp"
#include "app/library/intake/zip_unpack.hpp"
#include "app/state/app_state.hpp"
#include "app/state/library_store.hpp"
#include "base/env/home_dir.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using store::ojson;

// Without an id the returned function is empty and no progress events are sent. With one, the id
// is copied into the callback, which then does not depend on the caller's optional.
ImportProgress progress_events(const std::optional<std::string>& id) {
  if (!id) return {};
  return [id = *id](std::size_t done, std::size_t total) { (void)emit_files_progress(id, done, total); };
}

CommandResult vfile_drop_zip(CommandContext& ctx) {
  const CommandCall& call = ctx.call;
  const std::string dropped = decode_header_name(visible_header(call.headers, "x-name").value_or(""));
  // A missing or malformed header gives no target instead of an error: "12" is folder 12, while ""
  // and "12a" both give none.
  const auto target = header_integer(visible_header(call.headers, "x-folder").value_or(""));
  const auto progress = visible_header(call.headers, "x-progress");
  // A raw-body call always brings its headers (the token among them); a
  // call through the JSON bridge brings none, and so no archive.
  if (call.headers.empty()) return fail(kNoContents);
  TRY(lib, library_store(ctx.state));
  const ImportLimits limits{.file_bytes = upload_limit(ctx.state)};
  // The archive (up to 1 GiB) is moved out of the call, never copied:
  // nothing reads the body after this.
  auto archive = std::make_shared<std::string>(std::move(const_cast<CommandCall&>(call).body));
  TRY(report, Result<ImportReport>(unzip_into_folder(*lib, target, zip_folder_name(dropped), *archive, limits,
                                                     progress_events(progress))));
  return import_report_json(report);
}

CommandResult vfiles_import_folder(CommandContext& ctx, const FileDialogHooks& dialogs,
                                   std::optional<std::int64_t> target, std::optional<std::string> progress) {
  TRY(picked, Result<std::optional<fs::path>>(pick_import_folder(dialogs)));
  // Without a picked folder the command ends here with null, before the library is asked for, so
  // cancelling succeeds even when no library could be had.
  if (!picked) return nullptr;
  TRY(lib, library_store(ctx.state));
  const ImportLimits limits{.file_bytes = upload_limit(ctx.state)};
  TRY(report,
      Result<ImportReport>(import_folder_tree(*lib, target, *picked, limits, progress_events(progress))));
  return import_report_json(report);
}

}  // namespace

PickedPath pick_import_folder(const FileDialogHooks& dialogs) {
  const auto home = home_dir();
  return pick_path(
      dialogs,
      DialogRequest{DialogMode::Folder, "Import folder", {}, home ? *home / "Documents" : fs::path("."), ""});
}

void register_archive_intake_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("vfile_drop_zip", [](CommandContext& ctx) { return vfile_drop_zip(ctx); });
  // The hooks are copied into the lambda because `dialogs` ends with this function, while the
  // command runs later.
  dispatcher.add(
      "vfiles_import_folder",
      args(arg<std::optional<std::int64_t>>("folder"), arg<std::optional<std::string>>("progress")),
      [dialogs](CommandContext& ctx, std::optional<std::int64_t> folder,
                std::optional<std::string> progress) {
        return vfiles_import_folder(ctx, dialogs, folder, std::move(progress));
      });
}

}  // namespace doskel::app
