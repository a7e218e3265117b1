// The hand-off line: "<key> app <id>\n", answered by "ok\n".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace doskel::app {

// A valid line is about 60 bytes; anything much longer is refused.
inline constexpr std::size_t kMaxLaunchLineBytes = 512;

std::string launch_line(std::string_view key, std::int64_t app_id);

// The app id of a line read by the listener, or none when the key, the verb
// or the id is wrong. Words are split at runs of Unicode white space and
// words after the id are ignored. `line` must be valid UTF-8.
std::optional<std::int64_t> read_launch_line(std::string_view line, std::string_view key);

}  // namespace doskel::app
