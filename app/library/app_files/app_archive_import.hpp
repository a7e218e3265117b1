// "import_apps_zip": every app page of a picked ZIP archive that the
// library does not hold yet is added. The archive is opened once and read
// from that descriptor, entry after entry, each never past its limit plus
// one byte; nothing of it is written to disk. Asynchronous: the dialog and
// the reading run on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "app/desktop/dialogs/file_dialogs.hpp"
#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

class Dispatcher;
struct AppState;

struct AppArchiveLimits {
  std::uint64_t archive_bytes = 524'288'000;
  std::uint64_t entry_bytes = 20'971'520;
};

// How a long import is shown and stopped: `report` hears the entries read
// of all, `stop_asked` is asked before each entry.
struct AppArchiveProgress {
  std::function<void(std::uint64_t done, std::uint64_t total)> report;
  std::function<bool()> stop_asked;
};

// The import counts {added, present, skipped} of the archive at `path`, or
// the error text that ended it before any entry was read. Stopped, or ended
// by an error after it began, the counts say how far it got: "done" and
// "total" entries, with "stopped" true or the "error" text (the apps added
// before stay, each with its request).
Result<store::ojson> import_apps_from_zip(AppState& state, const std::filesystem::path& path,
                                          const AppArchiveLimits& limits = {},
                                          const AppArchiveProgress& progress = {});

void register_app_archive_import(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
