#include "app/platform/folders/home_paths.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "app/platform/settings/data_dir.hpp"
#include "base/env/home_dir.hpp"

namespace doskel::app::folders {
namespace {

struct Slot {
  std::shared_mutex lock;
  std::optional<HomePaths> paths;
};

Slot& slot() {
  static Slot kept;
  return kept;
}

}  // namespace

HomePaths home_dir() {
  {
    std::shared_lock held(slot().lock);
    if (slot().paths) return *slot().paths;
  }
  const char* home = std::getenv("HOME");
  return HomePaths{home ? std::filesystem::path(home) : std::filesystem::path("."), {}};
}

void databases_dir() {
  HomePaths paths{home_dir_or_dot(), app_data_dir() / "databases"};
  std::unique_lock held(slot().lock);
  slot().paths = std::move(paths);
}

}  // namespace doskel::app::folders
