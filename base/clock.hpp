// The system's time: whole Unix seconds, the unit of every stored time.
// Tests pin the clock so that stored times are predictable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace doskel {

std::int64_t now_unix_seconds();

// Pins the clock to `seconds`, or lets it follow the system again (nullopt).
void set_test_clock(std::optional<std::int64_t> seconds);

// Local days and hours (SQLite's 'localtime', the C library's local time)
// follow the process's time zone. Tests set it to a zone name such as
// "Europe/Berlin", or back to the zone the process started with (nullopt).
// Changes the environment: call it only while no other thread reads it.
void set_test_time_zone(const std::optional<std::string>& zone);

}  // namespace doskel
