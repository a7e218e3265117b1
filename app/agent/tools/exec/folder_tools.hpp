// The shared-folder tools: list the folders, list one level, search a tree
// by name words, read a file, add a new file and remove a file. Targets come
// already confined to their folder; each executor answers the tool's JSON
// object or the error text the model reads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/agent/tools/exec/folder_entries.hpp"
#include "store/store/records/files.hpp"

namespace doskel::app::tools {

// Files read whole at most.
inline constexpr std::uint64_t kMaxFolderReadBytes = 20'971'520;

struct ListFoldersArgs {
  std::vector<store::Folder> folders;
};
struct FolderListArgs {
  FolderTarget target;
  std::size_t limit = 200;
  std::vector<std::string> extensions;
};
struct FolderSearchArgs {
  FolderTarget target;
  std::string query;
  std::vector<std::string> extensions;
  std::size_t limit = 200;
  bool include_dirs = false;
};
struct FolderReadArgs {
  FolderTarget target;
  bool base64 = false;
};
struct FolderWriteArgs {
  FolderTarget target;
  std::string content;
  bool base64 = false;
};
struct FolderDeleteArgs {
  FolderTarget target;
};

ojson exec_list_folders(const ListFoldersArgs& args);
// Blocking: one job each for the whole listing or search.
// `max_entries` bounds the entries read; a folder holding more is listed
// as far as that and answers `truncated`.
Result<ojson> exec_folder_list(const FolderListArgs& args, std::size_t max_entries = kMaxFolderEntries);
ojson exec_folder_search(const FolderSearchArgs& args);
Result<ojson> exec_folder_read(const FolderReadArgs& args);
Result<ojson> exec_folder_write(const FolderWriteArgs& args);
Result<ojson> exec_folder_delete(const FolderDeleteArgs& args);

}  // namespace doskel::app::tools
