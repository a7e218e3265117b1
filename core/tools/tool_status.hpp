// The short line the person sees while a tool runs, for the tools that are
// not system operations (each operation's row holds its own line).
#pragma once

#include <string_view>

namespace doskel::core {

// By the tool's exact name; "Working…" for any name the table does not hold,
// so a new connector tool still shows something sensible.
std::string_view tool_status_line(std::string_view name);

}  // namespace doskel::core
