/*
 * Reads a picked file whole, then decodes and parses it into header, page and name. The size is
 * checked twice, first as fstat gives it and again while reading, since the file may grow in
 * between. Both checks refuse with the same wording.
 */
#include "app/library/app_files/read_app_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text/utf8.hpp"

namespace doskel::app {

namespace {

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string too_large(std::uint64_t size) {
  return "That file is too large (" + std::to_string(size) + " bytes).";
}

// Closes the descriptor on each return path of read_app_file; copying is deleted because two
// owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<ReadAppFile> read_app_file(const std::filesystem::path& path) {
  // Non-blocking, so opening a pipe with no writer returns at once; the
  // type is then checked on what was opened, not on the name.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return fail(system_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("That is not a file.");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxAppFileBytes) return fail(too_large(size));

  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // A file that grew since it was sized is read on up to the limit.
      if (bytes.size() >= kMaxAppFileBytes) {
        // The buffer is full at the limit, so one byte is read aside to see whether more follows.
        // The true size is unknown then, and the message names the limit plus one.
        char probe;
        const ssize_t more = ::read(file.get(), &probe, 1);
        if (more > 0) return fail(too_large(kMaxAppFileBytes + 1));
        break;
      }
      // A 100-byte file fills its buffer at once, which then grows to 65,636 bytes; the next read
      // gives 0 and ends the loop.
      bytes.resize(std::min<std::size_t>(kMaxAppFileBytes, bytes.size() + 65536));
    }
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("Could not read the file: " + system_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Cuts off the unread tail, which would otherwise reach the parser as NUL bytes; this also
  // covers a file that shrank after it was sized.
  bytes.resize(filled);

  auto parsed = core::appfile::parse_app_file(utf8_lossy(bytes));
  if (utf8_is_blank(parsed.html)) return fail("That file is empty.");
  ReadAppFile read;
  if (parsed.meta) read.meta = std::move(*parsed.meta);
  read.html = std::move(parsed.html);
  read.name = utf8_lossy(path.stem().native());
  return read;
}

}  // namespace doskel::app
