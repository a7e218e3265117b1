// The data directory: the one folder that holds every file the system keeps
// for the person. It is worked out afresh at every use, so a test (or a
// person) that sets BRISEL_HOME moves everything at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace doskel::app {

// BRISEL_HOME when it is set and not empty.
std::optional<std::string> read_home_env();

// `base`/"Doskel", after renaming an older `base`/"Brisel" into its place
// when only the older one exists. Creates nothing.
std::optional<std::filesystem::path> migrate_data_dir_name(const std::optional<std::filesystem::path>& base);

// BRISEL_HOME, else $XDG_DATA_HOME (or ~/.local/share) with "Doskel"; none
// when neither can be found.
std::optional<std::filesystem::path> found_app_data_dir();

// found_app_data_dir, else ".".
std::filesystem::path app_data_dir();

// Creates the data directory (mode 0700) when it is missing.
Result<std::filesystem::path> ensure_app_data_dir();

std::filesystem::path config_file_path();

}  // namespace doskel::app
