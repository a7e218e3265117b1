// Counting and clearing the person's stored files and folders through the
// library store, and the scratch folders where a stored file is copied to be
// opened with the computer's default app. The store calls block: run these
// on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

struct StoredFiles {
  std::vector<std::int64_t> file_ids;  // the root's first, then each folder's in folder order
  std::vector<store::VFolder> folders;
};

struct StoredFileCounts {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};

Result<StoredFiles> list_stored_files(store::Store& store);
Result<StoredFileCounts> count_stored_files(store::Store& store);
// Deletes every stored file and folder and answers what is left.
Result<StoredFileCounts> clear_stored_files(store::Store& store);

// Where stored files are copied to be opened: "brisel-files" in the
// person's private temporary folder.
std::filesystem::path files_root_dir();
std::filesystem::path file_scratch_dir(std::int64_t file_id);
// Removes a stored file's scratch folder with what is in it; never follows a
// link out of it and never fails.
void remove_file_scratch_dir(std::int64_t file_id);

}  // namespace doskel::app
