#include "app/agent/tools/exec/folder_tools.hpp"
#include "app/agent/tools/exec/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app::tools {
namespace {

Error os_error() { return Error::io(os_error_text(errno)); }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error());
  std::string bytes;
  char buffer[65536];
  // The size was checked before; a file growing meanwhile is cut at the limit.
  while (bytes.size() < kMaxFolderReadBytes) {
    const ssize_t got =
        ::read(fd, buffer, std::min<std::size_t>(sizeof buffer, kMaxFolderReadBytes - bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      const Error error = os_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    bytes.append(buffer, std::size_t(got));
  }
  ::close(fd);
  return bytes;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr const char* kThroughLink =
    "A folder on that path is a link: files are written only into the shared folder's own folders.";

Result<void> write_and_sync(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }
    bytes.remove_prefix(std::size_t(written));
  }
  if (::fsync(fd) != 0) return std::unexpected(os_error());
  return {};
}

// The shared folder as it was when the call was checked. Opened without
// following a link, and only if it is still the very folder the root led to
// then: a root, or a folder above it, swapped for a link while the person's
// card waited must not carry the change elsewhere.
Result<Descriptor> open_checked_root(const FolderTarget& target) {
  const std::filesystem::path& at = target.real_root.empty() ? target.root : target.real_root;
  const std::string moved = "The shared folder " + target.folder +
                            " was moved or replaced since the call was checked: nothing was changed.";
  Descriptor root(::open(at.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return fail(moved);
    return std::unexpected(os_error());
  }
  if (target.root_inode != 0) {
    struct stat details {};
    if (::fstat(root.get(), &details) != 0) return std::unexpected(os_error());
    if (std::uint64_t(details.st_dev) != target.root_device ||
        std::uint64_t(details.st_ino) != target.root_inode)
      return fail(moved);
  }
  return root;
}

// The folder that holds the target, reached as it is now one folder at a
// time from the checked root, never following a link; `make` creates the
// missing ones. The target's own name goes to `name`.
Result<Descriptor> open_target_folder(const FolderTarget& target, bool make, std::string& name) {
  std::vector<std::string> parts;
  for (const auto& part : target.path.lexically_relative(target.root)) parts.push_back(part.string());
  if (parts.empty() || std::ranges::any_of(parts, [](const std::string& part) {
        return part.empty() || part == "." || part == "..";
      }))
    return fail("Invalid path.");
  TRY(folder, open_checked_root(target));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (make && ::mkdirat(folder.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(os_error());
    Descriptor next(::openat(folder.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return fail(kThroughLink);
      return std::unexpected(os_error());
    }
    folder = std::move(next);
  }
  name = parts.back();
  return folder;
}

// The target was checked before the person's card; the card may wait for
// minutes, and a folder on the way may have become a link meanwhile, so the
// file is made in the folder reached as it is now. An existing name (a link
// included) is a `Refused` error.
Result<void> write_new_file_in_folder(const FolderTarget& target, std::string_view bytes) {
  std::string leaf;
  TRY(folder, open_target_folder(target, true, leaf));
  const char* name = leaf.c_str();
  // Unnamed until it is whole, then linked under its name, which must be free.
  Descriptor file(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.get() >= 0) {
    TRY_VOID(write_and_sync(file.get(), bytes));
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    if (::linkat(AT_FDCWD, self.c_str(), folder.get(), name, AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) return std::unexpected(Error::refused("exists"));
      return std::unexpected(os_error());
    }
    return {};
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(os_error());
  Descriptor named(::openat(folder.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (named.get() < 0) {
    if (errno == EEXIST || errno == ELOOP) return std::unexpected(Error::refused("exists"));
    return std::unexpected(os_error());
  }
  if (auto written = write_and_sync(named.get(), bytes); !written) {
    ::unlinkat(folder.get(), name, 0);
    return written;
  }
  return {};
}

}  // namespace

ojson exec_list_folders(const ListFoldersArgs& args) {
  ojson folders = ojson::array();
  for (const auto& folder : args.folders) folders.push_back({{"name", folder.name}, {"path", folder.path}});
  return ojson{{"folders", std::move(folders)}};
}

Result<ojson> exec_folder_list(const FolderListArgs& args, std::size_t max_entries) {
  std::unique_ptr<DIR, DirClose> dir(::opendir(args.target.path.c_str()));
  if (!dir) return std::unexpected(os_error());
  struct Kept {
    bool is_dir;
    std::string lowered;
    ojson entry;
  };
  std::vector<Kept> kept;
  std::size_t seen = 0;
  bool cut_short = false;
  const int fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A folder of millions of entries must not exhaust memory: the listing
    // stops where the search would.
    if (++seen > max_entries) {
      cut_short = true;
      break;
    }
    struct stat details {};
    if (::fstatat(fd, entry->d_name, &details, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(details.st_mode) && !extension_allowed(name, args.extensions)) continue;
    ojson json = folder_entry_json(args.target.root, args.target.path / std::string(name), details);
    kept.push_back(
        {S_ISDIR(details.st_mode), unicode_lower_lossy(json["name"].get<std::string>()), std::move(json)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.lowered < b.lowered;
  });
  const std::size_t total = kept.size();
  ojson entries = ojson::array();
  for (std::size_t i = 0; i < total && i < args.limit; ++i) entries.push_back(std::move(kept[i].entry));
  return ojson{{"entries", std::move(entries)},
               {"folder", args.target.folder},
               {"path", relative_path_in_folder(args.target.root, args.target.path)},
               {"total", total},
               {"truncated", total > args.limit || cut_short}};
}

ojson exec_folder_search(const FolderSearchArgs& args) {
  return folder_search_tree(args.target, args.query, args.extensions, args.limit, args.include_dirs);
}

Result<ojson> exec_folder_read(const FolderReadArgs& args) {
  struct stat details {};
  if (::stat(args.target.path.c_str(), &details) != 0) return std::unexpected(os_error());
  if (!S_ISREG(details.st_mode)) return fail("That is not a file.");
  if (std::uint64_t(details.st_size) > kMaxFolderReadBytes) {
    return fail("File is too large (" + std::to_string(details.st_size) + " bytes).");
  }
  TRY(bytes, read_whole_file(args.target.path));
  return ojson{{"content", encode_content(bytes, args.base64)},
               {"folder", args.target.folder},
               {"mime", store::mime_from_extension(args.target.path.string())},
               {"path", folder_display_path(args.target)},
               {"size", bytes.size()}};
}

Result<ojson> exec_folder_write(const FolderWriteArgs& args) {
  std::string bytes;
  if (args.base64) {
    auto decoded = decode_base64_content(args.content);
    if (!decoded) return fail("Content is not valid base64: " + decoded.error().message);
    bytes = std::move(*decoded);
  } else {
    bytes = args.content;
  }
  auto written = write_new_file_in_folder(args.target, bytes);
  if (!written) {
    if (written.error().is(ErrorKind::Refused)) {
      return fail(folder_display_path(args.target) +
                  " already exists. Choose another name; existing files are never overwritten.");
    }
    return std::unexpected(written.error());
  }
  return ojson{{"bytes", bytes.size()}, {"path", folder_display_path(args.target)}};
}

Result<ojson> exec_folder_delete(const FolderDeleteArgs& args) {
  std::string name;
  TRY(folder, open_target_folder(args.target, false, name));
  struct stat details {};
  if (::fstatat(folder.get(), name.c_str(), &details, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(os_error());
  if (S_ISDIR(details.st_mode)) return fail("Only files can be deleted, not folders.");
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) return std::unexpected(os_error());
  return ojson{{"deleted", folder_display_path(args.target)}};
}

}  // namespace doskel::app::tools
