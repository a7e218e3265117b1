// Files that matter (settings, state files, downloaded programs, request
// logs) are written beside their final name and renamed into place, so a
// crash or a full disk leaves the old file whole and never half a new one.
// Both the file and its folder are flushed, so the rename survives a power
// cut too. Any thread; two writers of one path race only at the rename.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel {

// A fully written and flushed temporary file beside `target`, named
// ".<name>.XXXXXX" (what a start looks for after a crash), not yet in
// place. Destroying it without `commit` removes it.
class PendingFile {
 public:
  // Writes `bytes` to a fresh file in `target`'s folder with `mode` (before
  // the process's mask). Errors carry the system's text.
  static Result<PendingFile> write(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

  // An empty file with `mode` beside `target`, for another writer (such as
  // SQLite) to fill before `commit`.
  static Result<PendingFile> reserve(const std::filesystem::path& target, mode_t mode);

  const std::filesystem::path& path() const { return temp_; }

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  // Flushes the file, renames it over the target and flushes the folder.
  Result<void> commit();

 private:
  PendingFile(std::filesystem::path temp, std::filesystem::path target);
  std::filesystem::path temp_;
  std::filesystem::path target_;
};

// PendingFile::write, then commit.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Creates `dir` (mode 0700) and any missing folders above it. An existing
// folder is left as it is.
Result<void> create_private_dir(const std::filesystem::path& dir);

// The whole file; nullopt when it does not exist, an error when it exists
// but cannot be read.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

}  // namespace doskel
