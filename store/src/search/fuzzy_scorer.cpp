/*
 * Scores how alike two texts are, from 0 to 1, as the better of two measures. Both texts are first
 * cut into distinct lower-case words without the stop words. One measure counts the words that
 * have a close partner in the other text; the other compares three-character pieces of the words
 * run together, so it still agrees when the same letters are split differently. Text is decoded to
 * code points first, so lengths and edits count characters, not bytes.
 */
#include "store/search/fuzzy_scorer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "base/text/case.hpp"

namespace doskel::store {

namespace {

constexpr std::array<std::string_view, 68> kStopWords = {
    "a",     "an",    "the",      "and",   "or",        "of",     "to",    "for",    "in",     "on",
    "with",  "by",    "at",       "from",  "is",        "it",     "be",    "me",     "my",     "i",
    "im",    "id",    "you",      "we",    "us",        "please", "pls",   "thanks", "can",    "could",
    "would", "will",  "want",     "need",  "like",      "lets",   "let",   "make",   "create", "build",
    "show",  "give",  "generate", "write", "do",        "get",    "use",   "using",  "play",   "open",
    "app",   "tool",  "simple",   "some",  "something", "thing",  "that",  "this",   "which",  "what",
    "new",   "small", "little",   "quick", "one",       "just",   "again", "now"};

std::u32string decode(std::string_view text) {
  std::u32string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past the sequence and gives a negative value for ill-formed bytes; these
    // become U+FFFD, so decoding never fails.
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    std::uint8_t buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    (void)error;
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Levenshtein distance over characters, one row at a time.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The previous row's cell at j - 1 is kept here, because row[j - 1] already holds the current
    // row's value when cell j is worked out.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The share of x's words that match at least one word of y; one word of y may cover several of x.
// x must not be empty, since its size is the divisor.
float word_coverage(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  std::size_t covered = 0;
  for (const auto& w : x)
    if (std::any_of(y.begin(), y.end(), [&](const std::string& v) { return words_match(w, v); })) ++covered;
  return static_cast<float>(covered) / static_cast<float>(x.size());
}

struct TrigramHash {
  std::size_t operator()(const std::u32string& t) const { return std::hash<std::u32string>()(t); }
};
using Trigrams = std::unordered_set<std::u32string, TrigramHash>;

Trigrams char_trigrams(const std::u32string& text) {
  // Written as i + 3 so that a text under three characters gives an empty set; size() - 3 would
  // wrap around.
  Trigrams out;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) out.insert(text.substr(i, 3));
  return out;
}

// No separator goes between the words, so "note book" and "notebook" give the same trigrams.
std::u32string joined(const std::vector<std::string>& words) {
  std::string all;
  for (const auto& w : words) all += w;
  return decode(all);
}

}  // namespace

std::vector<std::string> fuzzy_words(std::string_view text) {
  std::vector<std::string> words;
  const std::u32string chars = decode(text);
  std::size_t i = 0;
  while (i < chars.size()) {
    if (!is_alphanumeric(chars[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < chars.size() && is_alphanumeric(chars[end])) ++end;
    std::string word = unicode_lower_lossy(encode(std::u32string_view(chars).substr(i, end - i)));
    i = end;
    // Counted in characters, so a single accented letter of two bytes is dropped as well.
    if (decode(word).size() < 2) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) continue;
    if (std::find(words.begin(), words.end(), word) != words.end()) continue;
    words.push_back(std::move(word));
  }
  return words;
}

bool words_match(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::u32string ca = decode(a);
  const std::u32string cb = decode(b);
  const std::size_t n = std::min(ca.size(), cb.size());
  // A whole-word prefix of four or more characters is enough, however long the rest: "note"
  // matches "notebook".
  if (n >= 4 && (a.starts_with(b) || b.starts_with(a))) return true;
  if (n < 3) return false;
  // Words under three characters must be equal; a shorter word of 3 to 6 characters allows one
  // edit ("cat" and "cut"), from 7 on two.
  const std::size_t allowed = n >= 7 ? 2 : 1;
  // The distance is at least the difference in length: skip the table then.
  const std::size_t gap = ca.size() > cb.size() ? ca.size() - cb.size() : cb.size() - ca.size();
  if (gap > allowed) return false;
  return edit_distance(ca, cb) <= allowed;
}

float fuzzy_score(std::string_view a, std::string_view b) {
  const auto words_a = fuzzy_words(a);
  const auto words_b = fuzzy_words(b);
  if (words_a.empty() || words_b.empty()) return 0.0f;

  const float p = word_coverage(words_a, words_b);
  const float q = word_coverage(words_b, words_a);
  // The harmonic mean of both coverages: "chess" against "chess clock" has p = 1 and q = 0.5,
  // giving 0.67. The test avoids dividing zero by zero when nothing matches.
  const float word_score = p + q > 0.0f ? 2.0f * p * q / (p + q) : 0.0f;

  const Trigrams ta = char_trigrams(joined(words_a));
  const Trigrams tb = char_trigrams(joined(words_b));
  float trigram_score = 0.0f;
  if (!ta.empty() && !tb.empty()) {
    const Trigrams& small = ta.size() <= tb.size() ? ta : tb;
    const Trigrams& large = ta.size() <= tb.size() ? tb : ta;
    std::size_t common = 0;
    for (const auto& t : small) common += large.count(t);
    // Twice the common trigrams over both set sizes, scaled so that letters alone reach at most
    // 0.9. "notebook" against "note book" scores 0.67 by words, as "book" finds no partner, but
    // 0.9 here.
    trigram_score = 0.9f * (2.0f * static_cast<float>(common) / static_cast<float>(ta.size() + tb.size()));
  }
  return std::max(word_score, trigram_score);
}

}  // namespace doskel::store
