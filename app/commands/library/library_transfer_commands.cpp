#include "app/state/library_store.hpp"
#include "app/commands/library/library_transfer_commands.hpp"

#include <system_error>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/events/events.hpp"
#include "app/state/can_create_apps.hpp"
#include "app/state/events/progress_events.hpp"
#include "app/platform/settings/library_place.hpp"
#include "app/state/app_state.hpp"
#include "base/env/home_dir.hpp"
#include "base/try.hpp"
#include "store/store/transfer_progress.hpp"

namespace doskel::app {

namespace {

namespace fs = std::filesystem;

const FileFilter kExportFilter{"SQLite database", {"sqlite"}};
const FileFilter kImportFilter{"SQLite database", {"sqlite", "db"}};

LibraryResets resets_for(const LibraryTransferServices& services, AppState& state) {
  return services.resets ? *services.resets : state_library_resets(state);
}

// The local library's folder when it exists, so a person moving their local
// library onto the account server finds it at once; else Documents.
fs::path merge_start_folder() {
  std::error_code error;
  const fs::path folder = library_db_path().parent_path();
  if (fs::is_directory(folder, error)) return folder;
  const auto home = home_dir();
  return home ? *home / "Documents" : fs::path(".");
}

CommandResult export_all(AppState& state, const FileDialogHooks& dialogs) {
  TRY(store, library_store(state));
  TRY(picked, pick_save_path(dialogs, "Export database", kExportFilter, "brisel-export.sqlite"));
  if (!picked) return nullptr;
  if (auto exported = store->export_library(picked->string()); !exported)
    return fail("Could not export: " + exported.error().message);
  return path_display(*picked);
}

CommandResult import_all(AppState& state, const LibraryTransferServices& services,
                         const std::optional<std::string>& progress) {
  TRY_VOID(check_can_create_apps(state));
  TRY(store, library_store(state));
  TRY(picked, pick_open_path(services.dialogs, "Import database", kImportFilter));
  if (!picked) return nullptr;
  store::TransferProgress report;
  if (progress)
    report = [id = *progress](std::uint64_t done, std::uint64_t total) {
      (void)emit_files_progress(id, done, total);
    };
  {
    store::ScopedTransferProgress reporting(std::move(report));
    if (auto replaced = store->replace_library(picked->string()); !replaced)
      return fail("Could not import: " + replaced.error().message);
  }
  run_library_resets(resets_for(services, state));
  return path_display(*picked);
}

CommandResult import_local_db(CommandContext& ctx, const LibraryTransferServices& services) {
  TRY_VOID(check_can_create_apps(ctx.state));
  TRY(store, library_store(ctx.state));
  const DialogRequest request{DialogMode::OpenFile,
                              "Add another Doskel database to the library",
                              {kImportFilter},
                              merge_start_folder(),
                              ""};
  TRY(picked, Result<std::optional<fs::path>>(pick_path(services.dialogs, request)));
  if (!picked) return nullptr;
  auto merged = Result<nlohmann::json>(store->merge_library(picked->string()));
  if (!merged) return fail("Could not import: " + merged.error().message);
  run_library_resets(resets_for(services, ctx.state));
  return nlohmann::ordered_json(*merged);
}

}  // namespace

void register_library_transfer_commands(Dispatcher& dispatcher, LibraryTransferServices services) {
  dispatcher.add("export_all",
                 [services](CommandContext& ctx) { return export_all(ctx.state, services.dialogs); });
  dispatcher.add("import_all", args(arg<std::optional<std::string>>("progress")),
                 [services](CommandContext& ctx, std::optional<std::string> progress) {
                   return import_all(ctx.state, services, progress);
                 });
  dispatcher.add("import_local_db",
                 [services](CommandContext& ctx) { return import_local_db(ctx, services); });
}

}  // namespace doskel::app
