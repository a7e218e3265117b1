// Small scanning helpers shared by the style-sheet and script layouts.
#pragma once

#include <string_view>

namespace doskel::core {

// Just past the string that opens with the quote at `at`: up to the same
// character, a backslash escaping the next byte; an unclosed string ends
// before the line feed that would leave it open (or at the end).
std::size_t quoted_end(std::string_view text, std::size_t at);

}  // namespace doskel::core
