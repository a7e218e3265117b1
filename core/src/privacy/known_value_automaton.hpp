// A multi-pattern search over the privacy store's known values: every
// pattern is looked for at once in one pass over the text (Aho-Corasick),
// with ASCII letters compared case-blind and every other byte exactly.
//
// Matches come leftmost-longest and never overlap: the match that starts
// first wins, the longest at that start, and the search goes on after its
// end. Built once, then only read; any thread may search a built automaton.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core::privacy {

struct AutomatonMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t pattern = 0;  // index into the patterns given at building
  bool operator==(const AutomatonMatch&) const = default;
};

class KnownValueAutomaton {
 public:
  // Empty patterns are ignored. Patterns equal after ASCII folding share a
  // state; the last of them is the one reported.
  explicit KnownValueAutomaton(const std::vector<std::string>& patterns);

  std::vector<AutomatonMatch> find_all(std::string_view text) const;

 private:
  std::uint32_t step(std::uint32_t state, unsigned char byte) const {
    return delta_[static_cast<std::size_t>(state) * classes_ + byte_class_[byte]];
  }

  // Bytes that occur in no pattern share class 0, so the table stays as
  // narrow as the patterns' alphabet.
  std::uint8_t byte_class_[256] = {};
  std::size_t classes_ = 1;
  // Full transition table: delta_[state * classes_ + class].
  std::vector<std::uint32_t> delta_;
  std::vector<std::uint32_t> depth_;
  // The pattern ending at a state, or kNone.
  std::vector<std::uint32_t> pattern_at_;
  // The nearest proper suffix state that ends a pattern, or 0.
  std::vector<std::uint32_t> next_output_;
};

}  // namespace doskel::core::privacy
