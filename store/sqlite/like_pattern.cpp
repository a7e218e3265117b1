#include "store/sqlite/like_pattern.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>
#include <utility>

#include "base/text/case.hpp"

namespace doskel::store {

std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t n = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  auto flush = [&](std::int32_t end) {
    if (end > start)
      words.push_back(unicode_lower_lossy(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
  };
  for (std::int32_t i = 0; i < n;) {
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      flush(at);
      start = i;
    }
  }
  flush(n);
  return words;
}

namespace {

// Scripts whose case pairs the index's tokenizer folds as unicode_lower()
// lowers them, and scripts without case. Younger letters (IPA capitals,
// Greek yot, Georgian Mtavruli, Cherokee, later Latin additions) and the
// combining dot above stay out.
bool folds_alike(UChar32 c) {
  if (c == 0x0307 || c == 0x03F3) return false;
  const std::pair<UChar32, UChar32> ranges[] = {
      {0x0020, 0x024F},  // Latin, Latin-1, Extended-A and -B
      {0x0300, 0x036F},  // combining marks
      {0x0370, 0x03FF},  // Greek
      {0x0400, 0x0527},  // Cyrillic
      {0x0531, 0x0587},  // Armenian
      {0x0590, 0x06FF},  // Hebrew, Arabic
      {0x0900, 0x0DFF},  // the Indic scripts
      {0x0E00, 0x0E7F},  // Thai
      {0x1E00, 0x1EFF},  // Latin Extended Additional
      {0x2000, 0x206F},  // punctuation
      {0x3000, 0x30FF},  // CJK punctuation, kana
      {0x3400, 0x4DBF},  // CJK
      {0x4E00, 0x9FFF},  // CJK
      {0xAC00, 0xD7A3},  // Hangul
  };
  for (const auto& [low, high] : ranges)
    if (c >= low && c <= high) return true;
  return false;
}

// A trigram as an FTS5 string: inside double quotes, a quote doubled.
std::string quoted(std::u32string_view trigram) {
  std::string out = "\"";
  for (char32_t c : trigram) {
    std::uint8_t buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    (void)error;
    if (c == U'"') out += '"';
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> substring_index_match(const std::vector<std::string>& words) {
  std::set<std::string> terms;
  for (const auto& word : words) {
    std::u32string chars;
    bool usable = true;
    const auto* s = reinterpret_cast<const std::uint8_t*>(word.data());
    const auto n = static_cast<std::int32_t>(word.size());
    for (std::int32_t i = 0; i < n && usable;) {
      UChar32 c;
      U8_NEXT(s, i, n, c);
      usable = c >= 0 && folds_alike(c);
      chars.push_back(static_cast<char32_t>(c));
    }
    if (!usable) continue;
    // A capital dotted I lowers to "i" and a combining dot: a word ending
    // in "i" may end on that "i", which the index holds as the capital.
    if (!chars.empty() && chars.back() == U'i') chars.pop_back();
    for (std::size_t at = 0; at + 3 <= chars.size(); ++at)
      terms.insert(quoted(std::u32string_view(chars).substr(at, 3)));
  }
  if (terms.empty()) return std::nullopt;
  std::string match;
  for (const auto& term : terms) {
    if (!match.empty()) match += " AND ";
    match += term;
  }
  return match;
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace doskel::store
