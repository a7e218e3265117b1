// Where the library lives: on this computer ("library.sqlite" in the data
// directory) or on an account server. The command line wins over the
// settings; "--host-local" wins over "--host-api".
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/platform/settings/config.hpp"

namespace doskel::app {

// "--host-local" -> local, else "--host-api" -> api, else none.
std::optional<StorageMode> host_mode_flag(std::span<const std::string> args);

struct StorageChoice {
  std::optional<std::string> api_url;
  StorageMode mode = StorageMode::api;
};
// The settings' `storage` table; without one the account server.
StorageChoice storage_choice(const Config& config);

struct LibraryPlace {
  StorageMode mode = StorageMode::api;
  // The account server's address (api), as written in the settings, or the
  // built-in one when the settings have none or only blanks.
  std::string server_address;
  // The server of the web account (gallery, publishing): the one the
  // settings name, whatever the mode, else the built-in one.
  std::string web_server_address;
};
LibraryPlace choose_library_place(std::optional<StorageMode> flag, const Config& config);

// "library.sqlite" in the data directory.
std::filesystem::path library_db_path();

}  // namespace doskel::app
