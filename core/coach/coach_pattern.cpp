/*
 * Reads a pattern into parts and tests them against the words of a request. The markers "=" and
 * "*" decide a part's kind and are removed before the rest goes through the same word splitting as
 * requests. Matching tries each word as a start and recurses part by part, going back only over
 * how many words a gap takes.
 */
#include "core/coach/coach_pattern.hpp"

#include <algorithm>

#include "base/text/ascii.hpp"
#include "core/coach/coach_words.hpp"

namespace doskel::core {

namespace {

std::vector<std::string_view> split_at_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && json_is_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !json_is_space(text[end])) ++end;
    if (end > at) pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

// Every request word meets a few hundred parts per match, and nearly all of
// them differ in the first (or last) byte: checking that byte first saves
// most of the comparisons.
bool meets(const PatternPart& part, const std::string& word) {
  const std::string& w = part.word;
  // Also guards the front() and back() calls below, which are undefined on an empty string.
  if (w.empty() || word.empty()) return part.kind == PatternPartKind::gap;
  switch (part.kind) {
    case PatternPartKind::exact:
      return word.size() == w.size() && word.front() == w.front() && word == w;
    case PatternPartKind::begins_with:
      return word.size() >= w.size() && word.front() == w.front() && word.starts_with(w);
    case PatternPartKind::ends_with:
      return word.size() >= w.size() && word.back() == w.back() && word.ends_with(w);
    case PatternPartKind::contains:
      return word.find(part.word) != std::string::npos;
    case PatternPartKind::gap:
      return true;
  }
  return false;
}

bool match_from(const std::vector<PatternPart>& parts, std::size_t part,
                const std::vector<std::string>& words, std::size_t word) {
  if (part == parts.size()) return true;
  if (parts[part].kind == PatternPartKind::gap) {
    // Starting at word + 1 makes the gap take at least one word, and going up to words.size() lets
    // a closing gap take the last one. For "make * game" on "make a card game", the gap tries to
    // end before "card", fails, then ends before "game" and matches.
    for (std::size_t next = word + 1; next <= words.size(); ++next)
      if (match_from(parts, part + 1, words, next)) return true;
    return false;
  }
  // The bounds check comes first because a gap may have used up all the words.
  return word < words.size() && meets(parts[part], words[word]) &&
         match_from(parts, part + 1, words, word + 1);
}

}  // namespace

std::vector<PatternPart> parse_coach_pattern(std::string_view pattern) {
  std::vector<PatternPart> parts;
  for (std::string_view piece : split_at_space(pattern)) {
    if (piece == "*") {
      parts.push_back({PatternPartKind::gap, {}});
      continue;
    }
    PatternPartKind kind = PatternPartKind::begins_with;
    if (piece.starts_with('=')) {
      kind = PatternPartKind::exact;
      piece.remove_prefix(1);
    } else if (piece.starts_with('*')) {
      // The kind is settled while the stars are still there, since the loops below strip them.
      kind =
          piece.size() > 1 && piece.ends_with('*') ? PatternPartKind::contains : PatternPartKind::ends_with;
    }
    while (piece.starts_with('*')) piece.remove_prefix(1);
    while (piece.ends_with('*')) piece.remove_suffix(1);
    auto words = coach_words(piece);
    // Only a piece that gives a single word keeps its marker: "=to-do" splits into two words, and
    // both become begins-with parts.
    if (words.size() == 1) {
      parts.push_back({kind, std::move(words.front())});
    } else {
      for (auto& word : words) parts.push_back({PatternPartKind::begins_with, std::move(word)});
    }
  }
  return parts;
}

PatternScore pattern_parts_score(const std::vector<PatternPart>& parts,
                                 const std::vector<std::string>& words) {
  const auto score = static_cast<std::size_t>(std::count_if(
      parts.begin(), parts.end(), [](const PatternPart& p) { return p.kind != PatternPartKind::gap; }));
  // A pattern that is empty or made only of gaps would fit nearly anything, so it does not match
  // at all.
  if (score == 0) return {false, 0};
  for (std::size_t start = 0; start < words.size(); ++start)
    if (match_from(parts, 0, words, start)) return {true, score};
  return {false, score};
}

PatternScore pattern_score(std::string_view pattern, const std::vector<std::string>& words) {
  return pattern_parts_score(parse_coach_pattern(pattern), words);
}

}  // namespace doskel::core
