// What a whole archive or folder brought into the stored files: the answer
// of an unpacked ZIP drop and of a folder import alike. Files that could not
// be stored are listed, never fatal; names the import ignores (hidden ones,
// links, unsafe archive paths) count nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/store/store.hpp"

namespace doskel::app {

struct ImportReport {
  std::int64_t added = 0;
  std::int64_t duplicates = 0;
  std::vector<std::string> failed;  // "<path or name>: <error>", in the order handled
  std::int64_t skipped = 0;         // kinds the store refuses, and files past the first 5,000
  std::int64_t folder = 0;          // the virtual folder that received the tree
};

// The record's fields in their declared order.
store::ojson import_report_json(const ImportReport& report);

struct ImportLimits {
  std::uint64_t file_bytes = 0;  // upload_limit
  std::size_t max_files = 5000;
  std::uint64_t archive_bytes = 4'294'967'296;  // unpacked in total, archives only
};

// Called after each file the import handled or counted, with (done, total).
using ImportProgress = std::function<void(std::size_t done, std::size_t total)>;

}  // namespace doskel::app
