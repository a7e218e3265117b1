#include "base/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.hpp"
#include "base/try.hpp"

namespace doskel {
namespace fs = std::filesystem;

namespace {

Error system_error(int error) { return Error::io(std::strerror(error)); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wrote == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

PendingFile::PendingFile(fs::path temp, fs::path target)
    : temp_(std::move(temp)), target_(std::move(target)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})), target_(std::move(other.target_)) {}

PendingFile::~PendingFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<PendingFile> PendingFile::write(const fs::path& target, std::string_view bytes, mode_t mode) {
  std::string temp = (folder_of(target) / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  PendingFile pending(temp, target);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool written = ::fchmod(fd, mode & ~mask) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) return fail(system_error(written ? errno : write_error));
  return pending;
}

Result<PendingFile> PendingFile::reserve(const fs::path& target, mode_t mode) {
  return write(target, {}, mode);
}

Result<void> PendingFile::commit() {
  // Whoever filled a reserved file may not have flushed it.
  const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  const int sync_error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (sync_error) return fail(system_error(sync_error));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(system_error(errno));
  temp_.clear();
  // The rename is durable only once the folder's entry is on disk.
  const int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  TRY(pending, PendingFile::write(path, bytes, mode));
  return pending.commit();
}

Result<void> create_private_dir(const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::create_directories(dir.parent_path(), error);
    if (error) return fail(Error::io(error.message()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error(errno));
  if (!fs::is_directory(dir, error)) return fail(dir.string() + " is not a folder");
  return {};
}

Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return fail(system_error(errno));
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int read_error = errno;
      ::close(fd);
      return fail(system_error(read_error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

}  // namespace doskel
