// The one pattern every placeholder matches, "[kind-hex]", shared by
// scrubbing, revealing and the privacy log. Built once, on first use from any
// thread, then only read.
#pragma once

#include <cstddef>
#include <string_view>

#include <re2/re2.h>

namespace doskel::core::privacy {

const re2::RE2& placeholder_pattern();

// Calls `each(begin, match)` for every match of `pattern` in `text`, in
// order and apart; `begin` is the match's byte offset.
template <class Each>
void for_each_pattern_match(const re2::RE2& pattern, std::string_view text, Each&& each) {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece found;
  std::size_t pos = 0;
  while (pos < text.size() && pattern.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &found, 1)) {
    const auto begin = static_cast<std::size_t>(found.data() - text.data());
    pos = begin + found.size();
    each(begin, std::string_view(found.data(), found.size()));
  }
}

// The same for every placeholder.
template <class Each>
void for_each_placeholder(std::string_view text, Each&& each) {
  // Most text has no bracket at all, and that is cheaper to see than a match.
  if (text.find('[') == std::string_view::npos) return;
  for_each_pattern_match(placeholder_pattern(), text, each);
}

}  // namespace doskel::core::privacy
