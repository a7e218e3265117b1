#include "app/agent/tools/exec/file_tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <vector>

#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::app::tools {
namespace {

namespace fs = std::filesystem;

Error os_failure(int error_number) { return Error::io(os_error_text(error_number)); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void> write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    bytes.remove_prefix(std::size_t(written));
  }
  return {};
}

// Writing through a link replaces the file it names, never the link itself.
fs::path real_target(const fs::path& path) {
  std::error_code ec;
  fs::path at = path;
  for (int hops = 0; hops < 40 && fs::is_symlink(at, ec); ++hops) {
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

std::string temporary_name(const fs::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return "." + target.filename().string() + "." + std::to_string(random() % 1'000'000'000'000ULL) + ".tmp";
}

}  // namespace

Result<ojson> exec_read_file(const ReadFileArgs& args) {
  struct stat info {};
  if (::stat(args.path.c_str(), &info) != 0) return std::unexpected(os_failure(errno));
  if (std::uint64_t(info.st_size) > kReadFileLimitBytes)
    return fail("File is too large (" + std::to_string(info.st_size) + " bytes).");
  Fd file{::open(args.path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(os_failure(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (got == 0) break;
    bytes.append(buffer, std::size_t(got));
    // A file that grows while it is read is still held to the limit.
    if (bytes.size() > kReadFileLimitBytes)
      return fail("File is too large (" + std::to_string(bytes.size()) + " bytes).");
  }
  ojson out = ojson::object();
  out["content"] = encode_content(bytes, args.base64);
  out["path"] = utf8_lossy(args.path);
  out["size"] = bytes.size();
  return out;
}

Result<ojson> exec_write_file(const WriteFileArgs& args) {
  const fs::path requested(args.path);
  if (requested.has_parent_path()) TRY_VOID(create_parent_folders(requested));
  const fs::path target = real_target(requested);

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  const fs::path temporary = target.parent_path() / temporary_name(target);
  Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (file.fd < 0) return std::unexpected(os_failure(errno));
  auto discard = [&](Error error) -> Result<ojson> {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = write_fully(file.fd, args.content); !written) return discard(written.error());
  if (exists && ::fchmod(file.fd, old.st_mode & 07777) != 0) return discard(os_failure(errno));
  if (::fsync(file.fd) != 0) return discard(os_failure(errno));
  if (::close(std::exchange(file.fd, -1)) != 0) return discard(os_failure(errno));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return discard(os_failure(errno));

  ojson out = ojson::object();
  out["bytes"] = args.content.size();
  out["path"] = utf8_lossy(args.path);
  return out;
}

Result<ojson> exec_list_dir(const ListDirArgs& args, std::size_t max_entries) {
  DIR* dir = ::opendir(args.path.c_str());
  if (!dir) return std::unexpected(os_failure(errno));
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};

  struct Entry {
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;
  };
  std::vector<Entry> entries;
  bool truncated = false;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (!item) {
      if (errno != 0) return std::unexpected(os_failure(errno));
      break;
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (entries.size() == max_entries) {
      truncated = true;
      break;
    }
    Entry entry{std::string(name)};
    struct stat info {};
    if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_dir = S_ISDIR(info.st_mode);
      entry.size = std::uint64_t(info.st_size);
    }
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });

  ojson list = ojson::array();
  for (const auto& entry : entries) {
    ojson item = ojson::object();
    item["is_dir"] = entry.is_dir;
    item["name"] = utf8_lossy(entry.name);
    item["size"] = entry.size;
    list.push_back(std::move(item));
  }
  ojson out = ojson::object();
  out["entries"] = std::move(list);
  out["path"] = utf8_lossy(args.path);
  if (truncated) out["truncated"] = true;
  return out;
}

}  // namespace doskel::app::tools
