// Small scanning helpers shared by the style-sheet and script layouts.
#pragma once

#include <string_view>

namespace doskel::core {

// Just past the string that opens with the quote at `at`: up to the same
// character, a backslash escaping the next byte; an unclosed string ends
// before the line feed that would leave it open (or at the end).
std::size_t quoted_end(std::string_view text, std::size_t at);

inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace doskel::core
