// A folder of the computer copied, with its subfolders, into a virtual
// folder of the same name. Hidden names and symbolic links are left out,
// and no link is followed anywhere below the chosen folder: every folder and
// file is opened relative to the chosen one and refused if reaching it
// would pass through a link. The whole tree is walked, and its folders
// made, before any file is stored, so an unreadable folder ends the import
// with no file stored. Blocking: run on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>

#include "app/library/intake/import_report.hpp"
#include "base/error.hpp"

namespace doskel::app {

Result<ImportReport> import_folder_tree(store::Store& store, std::optional<std::int64_t> target,
                                        const std::filesystem::path& chosen, const ImportLimits& limits,
                                        const ImportProgress& progress = {});

}  // namespace doskel::app
