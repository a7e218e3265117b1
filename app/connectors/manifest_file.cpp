/*
 * Lists the subfolders of a connector folder and reads one manifest out of a subfolder into memory
 * with its hash. A manifest passes through a check by path, an open, a second check on the
 * descriptor and a bounded read, and only then is it hashed and tested for UTF-8. Absence gives an
 * empty optional, while a failed system call, excess size or bad text gives an error worded with
 * the manifest's file name. Nothing is shared between calls.
 */
#include "app/connectors/manifest_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/sha256.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {
namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every return path of the read; copying is deleted so that it is closed
// only once.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// `error` is an errno value taken by the caller, so building the text cannot overwrite it.
std::unexpected<Error> system_problem(const ManifestKind& kind, int error) {
  return fail(std::string(kind.file_name) + " could not be read: " + std::strerror(error));
}

std::unexpected<Error> too_large(const ManifestKind& kind) {
  return fail(std::string(kind.file_name) + " is larger than " + std::string(kind.shown_limit) + ".");
}

}  // namespace

std::vector<fs::path> connector_subfolders(const fs::path& folder) {
  std::vector<fs::path> subfolders;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return subfolders;
  // A listing that breaks off midway keeps the subfolders found so far.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    if (entries->is_directory(entry_error) && !entry_error) subfolders.push_back(entries->path());
  }
  // All share one parent, so the names alone decide; std::string compares
  // bytes as unsigned characters.
  std::sort(subfolders.begin(), subfolders.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return subfolders;
}

std::optional<Result<ManifestFile>> read_manifest_file(const fs::path& subfolder, const ManifestKind& kind) {
  const fs::path path = subfolder / kind.file_name;
  struct stat found {};
  if (::stat(path.c_str(), &found) != 0) {
    // ENOTDIR counts as absence too, as when the subfolder has become a plain file since it was
    // listed; other failures, such as EACCES, are reported.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return system_problem(kind, errno);
  }
  if (!S_ISREG(found.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(found.st_size) > kind.limit) return too_large(kind);

  // Non-blocking, so a file swapped for a pipe after the check cannot hold
  // the scan; what was opened is checked again.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd() < 0) return system_problem(kind, errno);
  struct stat opened {};
  if (::fstat(file.fd(), &opened) != 0) return system_problem(kind, errno);
  if (!S_ISREG(opened.st_mode)) return std::nullopt;

  // One byte more than allowed tells a file that grew since its size was read.
  std::string bytes(kind.limit + 1, '\0');
  std::size_t filled = 0;
  // A read may return less than asked, so it repeats until end of file or a full buffer. With a
  // limit of 65,536 the buffer holds 65,537: filling it means too large, one byte less is
  // accepted.
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.fd(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_problem(kind, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kind.limit) return too_large(kind);
  bytes.resize(filled);

  // Hashed before the move below empties `bytes`.
  ManifestFile manifest{path, {}, sha256_hex(bytes)};
  if (!is_valid_utf8(bytes)) return fail(std::string(kind.file_name) + " is not UTF-8 text.");
  manifest.text = std::move(bytes);
  return manifest;
}

// For display only, since different paths can come out alike.
std::string display_path(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace doskel::app
