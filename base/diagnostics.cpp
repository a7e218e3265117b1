#include "base/diagnostics.hpp"

#include <cstdio>
#include <mutex>

namespace doskel {
namespace {

std::mutex& stderr_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void log_line(std::string_view text) {
  std::lock_guard guard(stderr_lock());
  std::fprintf(stderr, "brisel: %.*s\n", static_cast<int>(text.size()), text.data());
}

void log_line_as_written(std::string_view line) {
  std::lock_guard guard(stderr_lock());
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace doskel
