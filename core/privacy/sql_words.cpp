/*
 * Finds a word in SQL by cutting the text into words and comparing each whole one, so "order" is
 * found in "from Order" but not in "order_items". Quotes, strings and comments get no special
 * treatment, so a word inside them counts too.
 */
#include "core/privacy/sql_words.hpp"

#include <string>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::privacy {
namespace {

// Letters outside ASCII keep their case, so "É" and "é" differ.
char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

bool same_word(std::u32string_view a, std::u32string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

bool sql_mentions_word(std::string_view sql, std::string_view word) {
  const std::u32string wanted = utf8_decode_lossy(word);
  if (wanted.empty()) return false;
  const std::u32string text = utf8_decode_lossy(sql);
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && !(is_unicode_alphanumeric(text[start]) || text[start] == U'_')) ++start;
    std::size_t end = start;
    while (end < text.size() && (is_unicode_alphanumeric(text[end]) || text[end] == U'_')) ++end;
    // `end` equals `start` only when the rest of the text was separators.
    if (end > start && same_word(std::u32string_view(text).substr(start, end - start), wanted)) return true;
    start = end;
  }
  return false;
}

}  // namespace doskel::core::privacy
