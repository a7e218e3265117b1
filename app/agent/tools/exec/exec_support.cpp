#include "app/agent/tools/exec/exec_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app::tools {
namespace {

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_text(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x21 && b < 0x7F) return std::string(1, c);
  return "byte " + std::to_string(b);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io(os_error_text(errno)));
    }
    bytes.remove_prefix(std::size_t(written));
  }
  if (::fsync(fd) != 0) return std::unexpected(Error::io(os_error_text(errno)));
  return {};
}

Error link_error(int error_number) {
  if (error_number == EEXIST) return Error::refused("exists");
  return Error::io(os_error_text(error_number));
}

// Where O_TMPFILE is missing, a hidden name of its own stands in for the
// unnamed file and is removed once linked or failed.
Result<void> write_through_named_temp(const std::filesystem::path& path, std::string_view bytes) {
  std::random_device random;
  const std::string base = "." + path.filename().string() + ".";
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto temp = path.parent_path() / (base + std::to_string(random()) + ".part");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(Error::io(os_error_text(errno)));
    }
    auto written = write_all(fd, bytes);
    ::close(fd);
    if (written && ::link(temp.c_str(), path.c_str()) != 0) written = std::unexpected(link_error(errno));
    ::unlink(temp.c_str());
    return written;
  }
  return std::unexpected(Error::io(os_error_text(EEXIST)));
}

}  // namespace

Result<std::string> decode_base64_content(std::string_view text) {
  text = trim_unicode_space(text);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t padding = 0;
  std::uint32_t group = 0;
  std::size_t in_group = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      // Fill may only close the last group of four.
      if (i + 2 < text.size() || in_group < 2 || (text.size() % 4) != 0) {
        return fail("Invalid padding");
      }
      ++padding;
      continue;
    }
    if (padding > 0) return fail("Invalid padding");
    const int value = symbol_value(c);
    if (value < 0) return fail("Invalid symbol " + symbol_text(c) + ", offset " + std::to_string(i) + ".");
    group = (group << 6) | std::uint32_t(value);
    if (++in_group == 4) {
      out += char((group >> 16) & 0xFF);
      out += char((group >> 8) & 0xFF);
      out += char(group & 0xFF);
      group = 0;
      in_group = 0;
    }
  }
  if (in_group == 0 && padding == 0) return out;
  if (in_group == 1 || in_group + padding != 4) return fail("Invalid input length.");
  const char last = text[text.size() - padding - 1];
  if (in_group == 2) {
    if ((group & 0x0F) != 0) {
      return fail("Invalid last symbol " + symbol_text(last) + ", offset " +
                  std::to_string(text.size() - padding - 1) + ".");
    }
    out += char((group >> 4) & 0xFF);
  } else {
    if ((group & 0x03) != 0) {
      return fail("Invalid last symbol " + symbol_text(last) + ", offset " +
                  std::to_string(text.size() - padding - 1) + ".");
    }
    out += char((group >> 10) & 0xFF);
    out += char((group >> 2) & 0xFF);
  }
  return out;
}

std::string encode_content(std::string_view bytes, bool base64) {
  return base64 ? encode_base64(bytes) : utf8_lossy(bytes);
}

Result<void> create_parent_folders(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(Error::io(os_error_text(error.value())));
  return {};
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  struct stat details {};
  if (::lstat(path.c_str(), &details) == 0) return std::unexpected(Error::refused("exists"));
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
      return write_through_named_temp(path, bytes);
    return std::unexpected(Error::io(os_error_text(errno)));
  }
  auto written = write_all(fd, bytes);
  if (written) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      written = std::unexpected(link_error(errno));
    }
  }
  // An unnamed file that was never linked vanishes with its last descriptor.
  ::close(fd);
  return written;
}

}  // namespace doskel::app::tools
