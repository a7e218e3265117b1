#include "base/clock.hpp"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace doskel {
namespace {
constexpr std::int64_t kFollowSystem = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> pinned{kFollowSystem};
}  // namespace

std::int64_t now_unix_seconds() {
  std::int64_t seconds = pinned.load(std::memory_order_relaxed);
  if (seconds == kFollowSystem) {
    using namespace std::chrono;
    seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  }
  // A clock set before 1970 stores the epoch, never a negative time.
  return seconds < 0 ? 0 : seconds;
}

void set_test_clock(std::optional<std::int64_t> seconds) {
  pinned.store(seconds.value_or(kFollowSystem), std::memory_order_relaxed);
}

void set_test_time_zone(const std::optional<std::string>& zone) {
  // The zone the process started with, kept on first use.
  static const std::optional<std::string> initial = [] {
    const char* tz = std::getenv("TZ");
    return tz ? std::optional<std::string>(tz) : std::nullopt;
  }();
  const std::optional<std::string>& wanted = zone ? zone : initial;
  if (wanted)
    setenv("TZ", wanted->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace doskel
