// Cutting long tool and command results to a byte budget.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace doskel::core {

// `text` unchanged when it fits in `limit` bytes; otherwise its first bytes
// up to `limit`, cut back to a whole UTF-8 character, followed by
// "\n…[truncated <n> bytes]" where n counts the bytes left out.
std::string truncate_with_note(std::string_view text, std::size_t limit);

}  // namespace doskel::core
