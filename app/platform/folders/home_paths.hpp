// The home folder and the databases folder, recorded once for the whole
// process so the paths a person types ("~/shop.sqlite", "shop.sqlite") and
// the databases folder mean the same everywhere. Written by databases_dir at
// start-up and before each use of the databases folder; read by anyone.
// Behind a read-write lock; any thread.
#pragma once

#include <filesystem>

namespace doskel::app::folders {

struct HomePaths {
  std::filesystem::path home;
  std::filesystem::path databases;  // empty until databases_dir has run
};

// The recorded paths; before the first record, HOME (or ".") and no
// databases folder.
HomePaths home_dir();

// Records the home folder (HOME, else the account's, else ".") and the
// "databases" folder of the data directory.
void databases_dir();

}  // namespace doskel::app::folders
