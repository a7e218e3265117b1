#include "app/library/intake/folder_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "app/library/intake/file_intake.hpp"
#include "app/agent/tools/exec/exec_support.hpp"
#include "base/text/utf8.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

// `relative` below the folder open as `root`, refused when any step of the
// way is a symbolic link or leaves the root. Kernels without openat2 fall
// back to refusing a link as the last step only.
int open_beneath(int root, const fs::path& relative, int flags) {
  open_how how{};
  how.flags = std::uint64_t(flags | O_CLOEXEC | O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return int(fd);
  return ::openat(root, relative.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
}

struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Listed {
  std::string name;  // the raw bytes
  bool directory = false;
};

// The entries of one folder by name in byte order, with their types read
// without following links; entries whose type cannot be read are left out.
Result<std::vector<Listed>> list_folder(int root, const fs::path& relative, const fs::path& shown) {
  const auto could_not_read = [&](int error) {
    return fail("Could not read " + utf8_lossy(shown.native()) + ": " + tools::os_error_text(error));
  };
  const int fd = open_beneath(root, relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return could_not_read(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return could_not_read(error);
  }
  std::vector<Listed> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat details {};
    if (::fstatat(::dirfd(dir), entry->d_name, &details, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(details.st_mode)) continue;
    entries.push_back({std::string(name), S_ISDIR(details.st_mode)});
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return could_not_read(error);
  std::ranges::sort(entries, {}, &Listed::name);
  return entries;
}

}  // namespace

Result<ImportReport> import_folder_tree(store::Store& store, std::optional<std::int64_t> target,
                                        const fs::path& chosen, const ImportLimits& limits,
                                        const ImportProgress& progress) {
  fs::path last = chosen.filename();
  if (last.empty()) last = chosen.parent_path().filename();
  const std::string folder_name =
      last.empty() ? std::string("Imported") : store::visible_entry_name(last.native());
  auto made = store.vfolder_create(target, folder_name);
  if (!made) return fail(store_text(made.error()));
  ImportReport report;
  report.folder = made->first.id;

  // The chosen folder itself is the person's choice and may be reached
  // through a link; nothing below it is.
  const Descriptor root(::open(chosen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0)
    return fail("Could not read " + utf8_lossy(chosen.native()) + ": " + tools::os_error_text(errno));

  std::vector<std::pair<fs::path, std::int64_t>> files;  // (path below the root, its folder)
  std::vector<std::pair<fs::path, std::int64_t>> stack{{fs::path("."), report.folder}};
  while (!stack.empty()) {
    const auto [relative, folder] = std::move(stack.back());
    stack.pop_back();
    const fs::path shown = relative == "." ? chosen : chosen / relative;
    auto entries = list_folder(root.fd, relative, shown);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const auto& entry : *entries) {
      if (entry.name.starts_with('.')) continue;
      const fs::path below = relative == "." ? fs::path(entry.name) : relative / entry.name;
      const std::string name = store::visible_entry_name(entry.name);
      if (entry.directory) {
        auto sub = store.vfolder_create(folder, name);
        if (!sub) return fail(store_text(sub.error()));
        stack.emplace_back(below, sub->first.id);
      } else if (!store::check_upload_kind(name) || files.size() >= limits.max_files) {
        ++report.skipped;
      } else {
        files.emplace_back(below, folder);
      }
    }
  }

  // Grouped by folder, the groups in the order of their first file.
  std::vector<std::pair<std::int64_t, std::vector<fs::path>>> groups;
  for (const auto& [relative, folder] : files) {
    auto group = std::ranges::find(groups, folder, &std::pair<std::int64_t, std::vector<fs::path>>::first);
    if (group == groups.end()) group = groups.emplace(groups.end(), folder, std::vector<fs::path>{});
    group->second.push_back(chosen / relative);
  }
  const PathOpener open = [&](const fs::path& path) -> Result<int> {
    const int fd = open_beneath(root.fd, path.lexically_relative(chosen), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return fail(tools::os_error_text(errno));
    return fd;
  };
  std::size_t done_before = 0;
  for (const auto& [folder, paths] : groups) {
    IntakeProgress step;
    if (progress)
      step = [&, before = done_before](std::size_t done, std::size_t) {
        progress(before + done, files.size());
      };
    const auto result = intake_paths(store, limits.file_bytes, paths, folder, step, open);
    report.added += result["added"].get<std::int64_t>();
    report.duplicates += result["duplicates"].get<std::int64_t>();
    for (const auto& failure : result["failed"]) report.failed.push_back(failure.get<std::string>());
    done_before += paths.size();
  }
  return report;
}

}  // namespace doskel::app
