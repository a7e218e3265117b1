#include "base/diagnostics.hpp"

#include <cstdio>
#include <mutex>

namespace doskel {

void log_line(std::string_view text) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fprintf(stderr, "brisel: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace doskel
