/*
 * Cuts text into lower-case words, by a byte loop for plain ASCII and by decoding UTF-8 for the
 * rest. Both ways must agree on ASCII letters and digits, or a pattern and a request could split
 * differently just because one of them holds an accent.
 */
#include "core/coach/coach_words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/text/ascii.hpp"
#include "base/text/case.hpp"

namespace doskel::core {

namespace {

bool is_word_character(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The folded form of an already lower-cased character, or null when it
// stays as it is.
const char* folded(UChar32 c) {
  // Lists lower-case letters only, so the text must be lower-cased before it gets here.
  switch (c) {
    case U'ß':
      return "ss";
    case U'à':
    case U'á':
    case U'â':
    case U'ã':
    case U'ä':
    case U'å':
      return "a";
    case U'æ':
      return "ae";
    case U'ç':
      return "c";
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return "e";
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return "i";
    case U'ñ':
      return "n";
    case U'ò':
    case U'ó':
    case U'ô':
    case U'õ':
    case U'ö':
      return "o";
    case U'ù':
    case U'ú':
    case U'û':
    case U'ü':
      return "u";
    case U'ý':
    case U'ÿ':
      return "y";
    case U'œ':
      return "oe";
    default:
      return nullptr;
  }
}

void split_ascii(std::string_view text, std::vector<std::string>& words) {
  std::string word;
  for (char raw : text) {
    const char c = ascii_lower(raw);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is cleared before the next word.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
}

}  // namespace

std::vector<std::string> coach_words(std::string_view text) {
  std::vector<std::string> words;
  // Most requests are plain ASCII, whose lower case needs no Unicode tables.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    split_ascii(text, words);
    return words;
  }
  // Lower-casing can change the byte length, so all offsets below refer to lowered and not to
  // text.
  const std::string lowered = unicode_lower_lossy(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
  const auto size = static_cast<int32_t>(lowered.size());
  std::string word;
  for (int32_t i = 0; i < size;) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past the whole character and sets c negative on an ill-formed sequence, hence the c
    // >= 0 test below.
    U8_NEXT(bytes, i, size, c);
    if (const char* fold = folded(c)) {
      word += fold;
    } else if (c >= 0 && is_word_character(c)) {
      // Copies all bytes of the character, from start up to the advanced i.
      word.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::size_t coach_word_length(std::string_view word) {
  // Counts the bytes that do not continue a UTF-8 character: "день" has 8 bytes but 4 characters.
  // Label matching relies on this for its four-character limit.
  return static_cast<std::size_t>(std::count_if(
      word.begin(), word.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace doskel::core
