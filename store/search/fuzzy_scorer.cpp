/*
 * Scores how alike two texts are, from 0 to 1, with tolerance for typing errors. fuzzy_text cuts a
 * text into distinct lower-case words, drops stop words and derives a sorted set of trigrams.
 * fuzzy_score compares two such results by matching words and by shared trigrams and keeps the
 * higher score. A prepared FuzzyText can be scored against many others, whereas the overload for
 * plain texts prepares both on each call.
 */
#include "store/search/fuzzy_scorer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::store {

namespace {

// Words that say little about what is being looked for: "make a simple timer app" leaves only
// "timer".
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
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // An ill-formed sequence becomes U+FFFD, so decoding never fails. That character is neither
    // letter nor digit and therefore ends a word.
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
  // Words are short: their row lives on the stack.
  std::size_t small[32];
  std::vector<std::size_t> large;
  // The row needs one cell more than b has characters, so words of up to 31 characters fit on the
  // stack.
  if (b.size() + 1 > std::size(small)) large.resize(b.size() + 1);
  std::size_t* row = large.empty() ? small : large.data();
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the cell up and to the left, which the single row overwrites. It has to be renewed
    // from above after each step.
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

// Here ca and cb must be the decoded forms of a and b. Lengths are counted in characters, while
// the prefix test can compare bytes, since a prefix in well-formed UTF-8 is also one in
// characters.
bool chars_match(std::string_view a, const std::u32string& ca, std::string_view b, const std::u32string& cb) {
  if (a == b) return true;
  const std::size_t n = std::min(ca.size(), cb.size());
  if (n >= 4 && (a.starts_with(b) || b.starts_with(a))) return true;
  if (n < 3) return false;
  // Two swapped neighbours cost 2 edits: "calcualtor" still matches "calculator", but "tiemr" does
  // not match "timer", because its 5 characters allow just 1.
  const std::size_t allowed = n >= 7 ? 2 : 1;
  // The distance is at least the difference in length: skip the table then.
  const std::size_t gap = ca.size() > cb.size() ? ca.size() - cb.size() : cb.size() - ca.size();
  if (gap > allowed) return false;
  return edit_distance(ca, cb) <= allowed;
}

// The share of x's words matched by one of y's, and of y's matched by one of
// x's, in one pass: a pair is compared only while one of its two words is
// still unmatched.
std::pair<float, float> word_coverages(const FuzzyText& x, const FuzzyText& y) {
  std::vector<bool> y_matched(y.words.size(), false);
  std::size_t x_covered = 0, y_covered = 0;
  for (std::size_t i = 0; i < x.words.size(); ++i) {
    bool x_matched = false;
    for (std::size_t j = 0; j < y.words.size(); ++j) {
      // One word may match several: "timer" and "timers" are both covered by a single "timer" on
      // the other side.
      if (x_matched && y_matched[j]) continue;
      if (!chars_match(x.words[i], x.chars[i], y.words[j], y.chars[j])) continue;
      if (!x_matched) ++x_covered;
      if (!y_matched[j]) ++y_covered;
      x_matched = true;
      y_matched[j] = true;
    }
  }
  // Neither list may be empty, or this divides by zero; fuzzy_score returns early in that case.
  return {static_cast<float>(x_covered) / static_cast<float>(x.words.size()),
          static_cast<float>(y_covered) / static_cast<float>(y.words.size())};
}

// Three characters of at most 21 bits each in one number.
std::uint64_t packed(char32_t a, char32_t b, char32_t c) {
  // Code points end at 10FFFF hexadecimal and fit into 21 bits, so the three fill 63 bits without
  // overlap and different triples give different numbers.
  return (static_cast<std::uint64_t>(a) << 42) | (static_cast<std::uint64_t>(b) << 21) | c;
}

bool is_stop_word(std::string_view word) {
  static const std::unordered_set<std::string_view> set(kStopWords.begin(), kStopWords.end());
  // The longest stop word, "something", has 9 letters, so longer words need no lookup. A longer
  // entry in the list would need a higher limit here.
  return word.size() <= 9 && set.contains(word);
}

// The word lower-cased: ASCII by hand, anything else by the full mapping.
std::string lowered(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    // The first character beyond ASCII discards what was built so far and lower-cases the whole
    // word, since the full mapping can depend on neighbouring characters.
    if (c >= 0x80) return unicode_lower_lossy(encode(chars));
    out += static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
  }
  return out;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  return is_alphanumeric(c);
}

}  // namespace

FuzzyText fuzzy_text(std::string_view text) {
  FuzzyText out;
  const std::u32string chars = decode(text);
  std::size_t i = 0;
  while (i < chars.size()) {
    if (!is_word_char(chars[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < chars.size() && is_word_char(chars[end])) ++end;
    std::string word = lowered(std::u32string_view(chars).substr(i, end - i));
    i = end;
    // An ASCII word is its own characters: no second decoding, and the
    // checks below come before any copy is made.
    const bool ascii = std::ranges::all_of(word, is_ascii);
    const std::size_t length = ascii ? word.size() : decode(word).size();
    // Counted in characters, so a single letter of several bytes is dropped like an ASCII one.
    if (length < 2) continue;
    if (is_stop_word(word)) continue;
    // A repeated word would weigh more in the shares of matched words. The first occurrence keeps
    // its place.
    if (std::find(out.words.begin(), out.words.end(), word) != out.words.end()) continue;
    // Both lists grow together, because chars[i] must belong to words[i]. This line comes first,
    // as the next one moves the word away.
    out.chars.push_back(ascii ? std::u32string(word.begin(), word.end()) : decode(word));
    out.words.push_back(std::move(word));
  }
  std::u32string all;
  all.reserve(chars.size());
  // The words are joined without a gap, so trigrams also span their borders: "chess timer" and
  // "chesstimer" have the same set.
  for (const auto& w : out.chars) all += w;
  out.trigrams.reserve(all.size());
  // Written as an addition, because size() - 3 would wrap around for fewer than three characters.
  for (std::size_t at = 0; at + 3 <= all.size(); ++at)
    out.trigrams.push_back(packed(all[at], all[at + 1], all[at + 2]));
  // fuzzy_score walks two of these lists side by side and relies on them being sorted and free of
  // duplicates.
  std::sort(out.trigrams.begin(), out.trigrams.end());
  out.trigrams.erase(std::unique(out.trigrams.begin(), out.trigrams.end()), out.trigrams.end());
  return out;
}

std::vector<std::string> fuzzy_words(std::string_view text) { return fuzzy_text(text).words; }

// The words are compared as given: no lower-casing and no stop words here.
bool words_match(std::string_view a, std::string_view b) { return chars_match(a, decode(a), b, decode(b)); }

float fuzzy_score(const FuzzyText& a, const FuzzyText& b) {
  // A text made up of stop words alone scores 0, even against itself.
  if (a.words.empty() || b.words.empty()) return 0.0f;

  const auto [p, q] = word_coverages(a, b);
  // The harmonic mean pulls the score towards the smaller share: three words against one that
  // matches a single one of them give 1/3 and 1, hence 0.5.
  const float word_score = p + q > 0.0f ? 2.0f * p * q / (p + q) : 0.0f;

  float trigram_score = 0.0f;
  if (!a.trigrams.empty() && !b.trigrams.empty()) {
    std::size_t common = 0;
    auto x = a.trigrams.begin(), y = b.trigrams.begin();
    while (x != a.trigrams.end() && y != b.trigrams.end()) {
      if (*x < *y) {
        ++x;
      } else if (*y < *x) {
        ++y;
      } else {
        ++common;
        ++x;
        ++y;
      }
    }
    // Twice the common trigrams over the total of both sets gives 1 for equal sets. The factor 0.9
    // keeps this score below that of a full match by words.
    trigram_score = 0.9f * (2.0f * static_cast<float>(common) /
                            static_cast<float>(a.trigrams.size() + b.trigrams.size()));
  }
  return std::max(word_score, trigram_score);
}

float fuzzy_score(std::string_view a, std::string_view b) {
  return fuzzy_score(fuzzy_text(a), fuzzy_text(b));
}

}  // namespace doskel::store
