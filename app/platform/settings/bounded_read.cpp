#include "app/platform/settings/bounded_read.hpp"
#include "base/error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace doskel::app {
namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::optional<std::string>> read_small_regular_file(const std::filesystem::path& path,
                                                           std::size_t max_bytes) {
  // Not blocking: opening a pipe for reading would otherwise wait for a writer.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return fail(std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(too_large);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // It may be growing while it is read.
    if (text.size() > max_bytes) return fail(too_large);
  }
  return std::optional<std::string>{std::move(text)};
}

}  // namespace doskel::app
