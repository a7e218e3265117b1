// Turning error reporting on at start-up: the reporter and the crash
// handlers are installed only when the library is kept on the account
// server and BRISEL_NO_ERROR_REPORTS is absent; otherwise nothing is ever
// sent in this run.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/platform/report/error_reporter.hpp"
#include "app/platform/settings/config.hpp"

namespace doskel::app {

// True for a library on the account server while BRISEL_NO_ERROR_REPORTS is
// not set (any value, the empty one included, turns reports off).
bool error_reporting_wanted(StorageMode mode);

// When wanted: installs the reporter for `server_base_url` and the crash
// handlers writing into `data_dir`, then sends the report a crash of an
// earlier run left there. Answers whether reporting was installed. Call it
// once, on the main thread, before any window exists.
bool install_error_reporting(StorageMode mode, std::string_view server_base_url,
                             const std::filesystem::path& data_dir, TaskSpawner spawn);

}  // namespace doskel::app
