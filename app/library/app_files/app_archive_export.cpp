/*
 * Builds the entries in memory first and only then asks where to save them. Each id is read from
 * the store and turned into an app file, so the save dialog opens only when at least one app was
 * found and no read failed. The command answers the saved path for display, null when the dialog
 * gave no path, or an error text.
 */
#include "app/library/app_files/app_archive_export.hpp"

#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "core/appfile/app_file.hpp"
#include "core/appfile/unique_app_file_name.hpp"
#include "core/archives/zip_archive_writer.hpp"
#include "core/prompts/prompt_sections.hpp"

namespace doskel::app {

namespace {

using core::archives::ZipEntry;

const FileFilter kZipFilter{"Zip file", {"zip"}};

CommandResult export_apps_zip(AppState& state, const FileDialogHooks& dialogs,
                              const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return fail("Pick at least one app.");
  if (!state.store) return fail("The library is not available.");
  store::Store& store = *state.store;
  // One date for every entry, even when the export runs past midnight.
  const std::string today = core::prompts::format_today_date();
  // Carried across the whole loop, so two apps with the same title get different entry names.
  core::appfile::UsedNames used;
  std::vector<ZipEntry> entries;
  for (const std::int64_t id : ids) {
    TRY(cached, store.get(id));
    // An id no longer in the library is left out; the export fails below only when no entry
    // remains.
    if (!cached) continue;
    TRY(meta, store.meta(id));
    // An app without a meta record is still exported, with an empty request.
    const std::string prompt = meta ? meta->prompt : "";
    entries.push_back({core::appfile::unique_app_file_name(cached->title, used),
                       core::appfile::write_app_file({cached->title, prompt, today}, cached->html)});
  }
  if (entries.empty()) return fail("Those apps are no longer in the library.");
  TRY(picked, pick_save_path(dialogs, "Export apps", kZipFilter, "Doskel apps.zip"));
  if (!picked) return nullptr;
  TRY_VOID(core::archives::write_zip_archive(*picked, entries));
  return path_display(*picked);
}

}  // namespace

void register_app_archive_export_command(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("export_apps_zip", args(arg<std::vector<std::int64_t>>("ids")),
                 [dialogs](CommandContext& ctx, std::vector<std::int64_t> ids) {
                   return export_apps_zip(ctx.state, dialogs, ids);
                 });
}

}  // namespace doskel::app
