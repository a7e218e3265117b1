// Small file helpers for the files the system keeps for the person: folders
// that only their owner may enter, and files replaced whole by a rename so
// that a failed write never leaves half a file behind.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace doskel::app {

// Creates `dir` (mode 0700) and any missing folders above it. An existing
// folder is left as it is.
Result<void> create_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to a fresh file beside `path`, flushes it and renames it
// over `path`. The file gets `mode` (before the process's mask).
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The whole file; nullopt when it does not exist, an error when it exists
// but cannot be read.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

}  // namespace doskel::app
