// Bounds what one debug event keeps in memory. The backlog holds thousands
// of events for as long as the program runs, and some of what is recorded
// (error messages of pages, their stacks) comes from outside in any size.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace doskel::app {

// Longest text kept of any one value of an event.
inline constexpr std::size_t kMaxRecordedTextBytes = 32 * 1024;

// Cuts every text inside `value` (object members and array items, at any
// depth) that is longer than `max_bytes` to its first `max_bytes` bytes, at a
// character boundary, followed by a note of its whole size.
void cap_recorded_texts(nlohmann::json& value, std::size_t max_bytes = kMaxRecordedTextBytes);

}  // namespace doskel::app
