// The system's time: whole Unix seconds, the unit of every stored time.
// Tests pin the clock so that stored times are predictable.
#pragma once

#include <cstdint>
#include <optional>

namespace doskel {

std::int64_t now_unix_seconds();

// Pins the clock to `seconds`, or lets it follow the system again (nullopt).
void set_test_clock(std::optional<std::int64_t> seconds);

}  // namespace doskel
