/*
 * Places the temporary folder under the data directory, so BRISEL_HOME moves it too; creation
 * errors are passed on unchanged, with no path added.
 */
#include "app/platform/settings/temp_dir.hpp"

#include "app/platform/settings/data_dir.hpp"
#include "base/error.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {

std::filesystem::path private_temp_dir() { return app_data_dir() / "tmp"; }

Result<std::filesystem::path> ensure_private_temp_dir() {
  auto dir = private_temp_dir();
  if (auto made = create_private_dir(dir); !made) return std::unexpected(made.error());
  return dir;
}

}  // namespace doskel::app
