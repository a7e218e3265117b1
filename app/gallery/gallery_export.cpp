/*
 * Asks for the save path first, gathers the entries in memory and writes the archive last, so a
 * cancelled dialog costs no request and a failed fetch ends the export before the archive writer
 * is called.
 */
#include "app/gallery/gallery_export.hpp"

#include "app/gallery/gallery_jobs.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "core/archives/zip_archive_writer.hpp"
#include "core/prompts/prompt_sections.hpp"

namespace doskel::app {

Result<store::ojson> export_gallery_zip(AppState& state, const FileDialogHooks& dialogs) {
  TRY(picked,
      pick_save_path(dialogs, "Export gallery", FileFilter{"Zip file", {"zip"}}, "Doskel gallery.zip"));
  if (!picked) return store::ojson();
  // One date for every entry, even when the export runs past midnight.
  TRY(entries,
      gallery_export_job(signed_in_library_client_or_none(state), core::prompts::format_today_date()));
  // Apps that vanish between the listing and their fetch are skipped, so this can be empty even
  // when the listing was not.
  if (entries.empty()) return fail("The gallery has no public apps.");
  TRY_VOID(core::archives::write_zip_archive(*picked, entries));
  return store::ojson{{"path", path_display(*picked)}, {"n", entries.size()}};
}

}  // namespace doskel::app
