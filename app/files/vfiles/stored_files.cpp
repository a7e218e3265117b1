#include "app/files/vfiles/stored_files.hpp"

#include "app/platform/settings/temp_dir.hpp"
#include "base/error.hpp"

namespace doskel::app {
namespace fs = std::filesystem;

Result<StoredFiles> list_stored_files(store::Store& store) {
  StoredFiles listing;
  auto folders = store.vfolders();
  if (!folders) return std::unexpected(folders.error());
  listing.folders = std::move(*folders);
  auto root = store.vfile_folder(std::nullopt);
  if (!root) return std::unexpected(root.error());
  for (const auto& file : *root) listing.file_ids.push_back(file.id);
  for (const auto& folder : listing.folders) {
    auto files = store.vfile_folder(folder.id);
    if (!files) return std::unexpected(files.error());
    for (const auto& file : *files) listing.file_ids.push_back(file.id);
  }
  return listing;
}

Result<StoredFileCounts> count_stored_files(store::Store& store) {
  auto listing = list_stored_files(store);
  if (!listing) return std::unexpected(listing.error());
  return StoredFileCounts{listing->file_ids.size(), listing->folders.size()};
}

Result<StoredFileCounts> clear_stored_files(store::Store& store) {
  auto listing = list_stored_files(store);
  if (!listing) return std::unexpected(listing.error());
  // A top-level folder takes everything below it along.
  for (const auto& folder : listing->folders) {
    if (folder.parent_id) continue;
    if (auto deleted = store.vfolder_delete(folder.id); !deleted) return std::unexpected(deleted.error());
  }
  auto root = store.vfile_folder(std::nullopt);
  if (!root) return std::unexpected(root.error());
  for (const auto& file : *root) {
    if (auto deleted = store.vfile_delete(file.id); !deleted) return std::unexpected(deleted.error());
  }
  for (std::int64_t id : listing->file_ids) remove_file_scratch_dir(id);
  return count_stored_files(store);
}

fs::path files_root_dir() { return private_temp_dir() / "brisel-files"; }

fs::path file_scratch_dir(std::int64_t file_id) { return files_root_dir() / std::to_string(file_id); }

void remove_file_scratch_dir(std::int64_t file_id) {
  std::error_code ignored;
  // A link in place of the root or of the folder is never followed: only the
  // link itself goes.
  if (fs::is_symlink(fs::symlink_status(files_root_dir(), ignored))) return;
  const fs::path folder = file_scratch_dir(file_id);
  const fs::file_status status = fs::symlink_status(folder, ignored);
  if (fs::is_directory(status)) {
    // Copies are made read-only; make them writable so they can go.
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
      std::error_code entry_error;
      const fs::file_status entry = it->symlink_status(entry_error);
      if (entry_error || fs::is_symlink(entry)) continue;
      fs::permissions(it->path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::add, entry_error);
    }
  }
  ignored.clear();
  fs::remove_all(folder, ignored);
}

}  // namespace doskel::app
