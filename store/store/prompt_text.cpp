/*
 * Splits the decoded text at white space, lower-cases the joined words, then trims both ends, so "
 * Make a   CLOCK! " becomes "make a clock".
 */
#include "store/store/prompt_text.hpp"

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::store {

std::string normalize_prompt(std::string_view text) {
  std::u32string joined;
  bool in_word = false;
  for (char32_t c : utf8_decode_lossy(text)) {
    if (is_unicode_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word && !joined.empty()) joined.push_back(U' ');
    joined.push_back(c);
    in_word = true;
  }
  const std::u32string low = utf8_decode_lossy(unicode_lower_lossy(utf8_encode(joined)));
  // Inner punctuation stays; a text without a letter or digit ends with begin equal to end and
  // gives the empty string.
  std::size_t begin = 0;
  std::size_t end = low.size();
  while (begin < end && !is_unicode_alphanumeric(low[begin])) ++begin;
  while (end > begin && !is_unicode_alphanumeric(low[end - 1])) --end;
  return utf8_encode(std::u32string_view(low).substr(begin, end - begin));
}

}  // namespace doskel::store
