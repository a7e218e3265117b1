// Diagnostics for whoever runs the program: one line on standard error with
// the prefix "brisel:". Never pass a key, token or password here. Lines from
// different threads never interleave.
#pragma once

#include <string_view>

namespace doskel {

void log_line(std::string_view text);

// The line exactly as given (a line break added), for the older messages
// whose wording, prefix included, scripts and tests already read.
void log_line_as_written(std::string_view line);

}  // namespace doskel
