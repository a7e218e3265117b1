// One process-wide table of tool texts (names, titles, descriptions of MCP
// tools). Servers restart and tool lists are copied often; each distinct
// text is kept once, until the process ends, so a view of it handed out
// stays valid forever. Any thread: one lock, held for one lookup.
#pragma once

#include <string_view>

namespace doskel::core::mcp {

// The table's copy of `text`, added when it is not there yet.
std::string_view intern_text(std::string_view text);

}  // namespace doskel::core::mcp
