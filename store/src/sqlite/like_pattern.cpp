/*
 * Cuts a search text into lower-cased words and puts escapes before LIKE wildcards. The two
 * functions share no state and don't call each other, so a caller passes the words through the
 * escaping itself.
 */
#include "store/sqlite/like_pattern.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text/case.hpp"

namespace doskel::store {

std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t n = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  auto flush = [&](std::int32_t end) {
    // An empty stretch comes from neighbouring or outer spaces and gives no word: " a  b " yields
    // "a" and "b".
    if (end > start)
      words.push_back(unicode_lower_lossy(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
  };
  for (std::int32_t i = 0; i < n;) {
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // Malformed UTF-8 decodes to a negative value, which never splits a word.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      flush(at);
      start = i;
    }
  }
  flush(n);
  return words;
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
