// Places inside the person's shared folders as the folder tools name them:
// a resolved target, its paths as the model reads them, one entry of a
// listing, and the recursive name search that the database lookup uses too.
#pragma once

#include <dirent.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/tools/exec/exec_support.hpp"

namespace doskel::app::tools {

// A place confined to one shared folder: `root` is the folder's resolved
// path and `path` lies inside it (checked before it gets here).
struct FolderTarget {
  std::string folder;
  std::filesystem::path root;
  std::filesystem::path path;
  // Where the root led when the call was checked and that folder's device
  // and inode; empty and 0 when none was recorded.
  std::filesystem::path real_root;
  std::uint64_t root_device = 0;
  std::uint64_t root_inode = 0;
};

// Directory entries one listing or search reads at most.
inline constexpr std::size_t kMaxFolderEntries = 200'000;

// The parts of `path` below `root` joined with "/"; "" for the root itself.
std::string relative_path_in_folder(const std::filesystem::path& root, const std::filesystem::path& path);
// "<folder>/<relative path>", or the folder's name for its root.
std::string folder_display_path(const FolderTarget& target);
// True for an empty list, else when the name's extension (after its last
// dot, a leading dot not counting) lower-cased is one of the list.
bool extension_allowed(std::string_view name, const std::vector<std::string>& extensions);
// {path, name, is_dir, size, modified} of one entry; `details` are read
// without following a symbolic link.
ojson folder_entry_json(const std::filesystem::path& root, const std::filesystem::path& entry,
                        const struct stat& details);

// The name search of a folder tree, depth first; {folder, results, truncated}.
// Never fails: folders and entries that cannot be read are skipped.
ojson folder_search_tree(const FolderTarget& target, std::string_view query,
                         const std::vector<std::string>& extensions, std::size_t limit, bool include_dirs);

// Closes a folder listing held in a unique_ptr.
struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace doskel::app::tools
