/*
 * Works out the data folder from the environment and builds the settings file's path on it.
 * found_app_data_dir takes BRISEL_HOME as it stands and otherwise sends the XDG folder through
 * migrate_data_dir_name, so merely asking for a path can rename a folder on disk.
 */
#include "app/platform/settings/data_dir.hpp"

#include <unistd.h>
#include <cstdlib>

#include "base/env/home_dir.hpp"
#include "base/error.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset, so an empty BRISEL_HOME falls through to
  // the XDG folder.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The user's application-data folder in the XDG layout. A relative
// XDG_DATA_HOME is invalid by the XDG rules and is passed over.
std::optional<fs::path> user_data_folder() {
  if (auto xdg = non_empty_env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg);
  }
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_home_env() { return non_empty_env("BRISEL_HOME"); }

std::optional<fs::path> migrate_data_dir_name(const std::optional<fs::path>& base) {
  if (!base) return std::nullopt;
  const fs::path fresh = *base / "Doskel";
  const fs::path old = *base / "Brisel";
  std::error_code error;
  // symlink_status does not follow links, so even a dangling link named "Doskel" counts as present
  // and prevents the rename. Errors land in `error` instead of being thrown, and the new path is
  // returned either way.
  if (!fs::exists(fs::symlink_status(fresh, error)) && fs::is_directory(old, error)) {
    fs::rename(old, fresh, error);
  }
  return fresh;
}

std::optional<fs::path> found_app_data_dir() {
  if (auto home = read_home_env()) return fs::path(*home);
  return migrate_data_dir_name(user_data_folder());
}

fs::path app_data_dir() { return found_app_data_dir().value_or(fs::path(".")); }

Result<fs::path> ensure_app_data_dir() {
  fs::path dir = app_data_dir();
  if (auto made = create_private_dir(dir); !made) {
    return fail("Could not create the data folder " + dir.string() + ": " + made.error().message);
  }
  return dir;
}

fs::path config_file_path() { return app_data_dir() / "config.toml"; }

}  // namespace doskel::app
