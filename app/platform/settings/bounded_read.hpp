// Reads a small file that the person or anyone else may have replaced with
// something that is not one: a named pipe that never ends a read, a link to
// a device that never ends at all, or a file far too large to be settings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace doskel::app {

// The whole file; nullopt when it does not exist. An error when it is not a
// regular file (after following links), holds more than `max_bytes`, or
// cannot be read. Never blocks on a pipe or a device.
Result<std::optional<std::string>> read_small_regular_file(const std::filesystem::path& path,
                                                           std::size_t max_bytes);

}  // namespace doskel::app
