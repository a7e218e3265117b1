// The process-wide home and databases folders (core/folders/home_paths.hpp),
// as the app records them: the databases folder lies in its data directory.
#pragma once

#include "core/folders/home_paths.hpp"

namespace doskel::app::folders {

using core::folders::home_dir;
using core::folders::HomePaths;

// Records the home folder (HOME, else the account's, else ".") and the
// "databases" folder of the data directory.
void databases_dir();

}  // namespace doskel::app::folders
