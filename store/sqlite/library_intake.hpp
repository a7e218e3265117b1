// Taking in a library file someone picked, for replacement or merge: the
// file is only read; what is used is a private copy made through SQLite,
// checked, brought to the current version and given a fresh search index.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace doskel::store {

struct IntakeOptions {
  // The page size the copy gets; the picked file's own when absent.
  std::optional<std::int64_t> page_size;
  // Also run SQLite's quick check on the picked file.
  bool integrity = false;
  // The longest the copying and the upgrade may take together; beyond it,
  // "that file takes too long to read".
  std::chrono::nanoseconds read_limit = std::chrono::nanoseconds::max();
};

// Copies the picked library file at `picked` into `copy` (an empty private
// file) and prepares the copy. The rows committed in the picked file's
// write-ahead log come along; space past the database's last page does not.
// Answers the acceptance texts of a library file ("that is not a database
// file", "that is not a Doskel database", "that database comes from a newer
// version of Doskel") or the first failure.
Result<void> take_in_library_file(const std::string& picked, const std::filesystem::path& copy,
                                  const IntakeOptions& options);

// Withholds from a prepared copy the rights it would give on this computer:
// its allowed hosts, disk folders and plug-in approvals are removed and its
// connectors turned off. Its apps, requests, files and settings stay.
Result<void> withhold_rights(const std::filesystem::path& copy);

}  // namespace doskel::store
