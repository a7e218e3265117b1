/*
 * Walks a quoted string to its end; skipping the byte after a backslash also lets an escaped line
 * feed continue it.
 */
#include "core/pages/source_text.hpp"

namespace doskel::core {

std::size_t quoted_end(std::string_view text, std::size_t at) {
  const char quote = text[at];
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == quote) return i + 1;
    if (text[i] == '\n') return i;
  }
  return text.size();
}

}  // namespace doskel::core
