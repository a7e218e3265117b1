// An administrator's copy of the whole public gallery: every public app as
// an app file in one ZIP archive, the format the library's own export
// writes, so any library can import it.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"
#include "base/error.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {

struct AppState;

// Asks where to save; null when the person cancels, else {path, n} once the
// archive is written. Nothing is written when a page or an app cannot be
// fetched, nor when no app is left ("The gallery has no public apps.").
Result<store::ojson> export_gallery_zip(AppState& state, const FileDialogHooks& dialogs);

}  // namespace doskel::app
