// The coach's patterns: a few words or word parts, each meeting one request
// word by its beginning, its end, a part of it or the whole of it, with "*"
// standing alone for a gap of one or more words.
//
//   "timer"        a word that begins with timer
//   "=play"        the word play itself, not playing
//   "*timer"       a word that ends with timer (kurzzeittimer)
//   "*uhr*"        a word that contains uhr
//   "tic tac toe"  three words in a row
//   "make * game"  make, then one or more words, then game
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core {

enum class PatternPartKind { gap, exact, begins_with, ends_with, contains };

struct PatternPart {
  PatternPartKind kind = PatternPartKind::begins_with;
  std::string word;  // empty for a gap
  bool operator==(const PatternPart&) const = default;
};

// The pattern read into its parts. A piece such as to-do becomes one
// begins-with part per word; a piece with no word adds nothing.
std::vector<PatternPart> parse_coach_pattern(std::string_view pattern);

struct PatternScore {
  bool matched = false;
  std::size_t score = 0;  // the number of parts that are not gaps
};

// Whether the parts meet consecutive words from some word on, each gap
// taking one or more words; the match need not reach the last word.
PatternScore pattern_parts_score(const std::vector<PatternPart>& parts,
                                 const std::vector<std::string>& words);

PatternScore pattern_score(std::string_view pattern, const std::vector<std::string>& words);

}  // namespace doskel::core
