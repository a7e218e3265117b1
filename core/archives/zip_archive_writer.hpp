// Writing a ZIP archive of whole entries held in memory: the app exports
// and the gallery export. Every entry is deflated at level 6, dated
// 1980-01-01 00:00:00 and marked a regular file with mode 0644, so the same
// apps always give the same bytes. The archive is made in memory, written
// beside the target and renamed over it, so a failure leaves an existing
// file whole. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace doskel::core::archives {

struct ZipEntry {
  std::string name;   // the path inside the archive, UTF-8
  std::string bytes;  // the entry's contents
};

// The archive's bytes, entries in list order, then the central directory;
// the ZIP writer's text on failure.
Result<std::string> zip_archive_bytes(const std::vector<ZipEntry>& entries);

// Writes the archive to `path`, creating or replacing it; "Could not export:
// <error>" with the file's or the ZIP writer's text on failure.
Result<void> write_zip_archive(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace doskel::core::archives
