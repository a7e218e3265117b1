// "import_apps_zip": every app page of a picked ZIP archive that the
// library does not hold yet is added. The archive is opened once and read
// from that descriptor, entry after entry, each never past its limit plus
// one byte; nothing of it is written to disk. Asynchronous: the dialog and
// the reading run on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/dialogs/file_dialogs.hpp"
#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

class Dispatcher;
struct AppState;

struct AppArchiveLimits {
  std::uint64_t archive_bytes = 524'288'000;
  std::uint64_t entry_bytes = 20'971'520;
};

// The import counts {added, present, skipped} of the archive at `path`, or
// the error text that ended the import (apps added before it stay).
Result<store::ojson> import_apps_from_zip(AppState& state, const std::filesystem::path& path,
                                          const AppArchiveLimits& limits = {});

void register_app_archive_import(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
