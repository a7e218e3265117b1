#include "app/platform/folders/home_paths.hpp"

#include "app/platform/settings/data_dir.hpp"
#include "base/env/home_dir.hpp"

namespace doskel::app::folders {

void databases_dir() {
  core::folders::record_home_paths(HomePaths{home_dir_or_dot(), app_data_dir() / "databases"});
}

}  // namespace doskel::app::folders
