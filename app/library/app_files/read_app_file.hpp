// Reading an app file someone picked: any HTML file, with or without the
// app header, up to a size limit. The path comes from the person, so what is
// there may be a pipe, a device or a file that grows while it is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "core/appfile/app_file.hpp"

namespace doskel::app {

inline constexpr std::uint64_t kMaxAppFileBytes = 20'971'520;

struct ReadAppFile {
  core::appfile::Meta meta;  // all empty when the file has no header
  std::string html;
  std::string name;  // the file's name without its extension; "" when none
};

// Refuses anything but a regular file at once and never holds more than the
// limit in memory. Texts are decoded from UTF-8, invalid bytes as U+FFFD.
Result<ReadAppFile> read_app_file(const std::filesystem::path& path);

}  // namespace doskel::app
