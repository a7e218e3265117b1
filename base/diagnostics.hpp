// Diagnostics for whoever runs the program: one line on standard error with
// the prefix "brisel:". Never pass a key, token or password here.
#pragma once

#include <string_view>

namespace doskel {

void log_line(std::string_view text);

}  // namespace doskel
