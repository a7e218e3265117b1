/*
 * Cuts a name into words at every character that is neither letter nor digit, and where an
 * upper-case letter follows a lower-case one or a digit. Each character is lowered and stripped of
 * its accent as it is added, so the words can be compared directly with plain lists.
 */
#include "core/privacy/name_words.hpp"

#include <unicode/uchar.h>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::privacy {
namespace {

// The accented Latin letters the word lists are written without; others
// (å, æ, ø, ÿ, ...) stay, as the lists never name them.
char32_t base_letter(char32_t c) {
  switch (c) {
    case U'à':
    case U'á':
    case U'â':
    case U'ã':
    case U'ä':
      return U'a';
    case U'ç':
      return U'c';
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return U'e';
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return U'i';
    case U'ñ':
      return U'n';
    case U'ò':
    case U'ó':
    case U'ô':
    case U'õ':
    case U'ö':
      return U'o';
    case U'ù':
    case U'ú':
    case U'û':
    case U'ü':
      return U'u';
    // One letter gives one letter here, so "straße" becomes "strase", not "strasse".
    case U'ß':
      return U's';
    default:
      return c;
  }
}

// Lowering can give more than one character, so each is passed through base_letter in turn.
void append_lowered(std::u32string& word, char32_t c) {
  // The upper-case accented letters lower to the ones `base_letter` knows.
  const std::string lowered = unicode_lower_lossy(utf8_encode(std::u32string_view(&c, 1)));
  for (char32_t l : utf8_decode_lossy(lowered)) word.push_back(base_letter(l));
}

}  // namespace

std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::u32string word;
  char32_t previous = 0;
  // Does nothing for an empty word, so "a__b" gives a and b with no blank between them.
  auto finish = [&] {
    if (!word.empty()) words.push_back(utf8_encode(word));
    word.clear();
    previous = 0;
  };
  for (char32_t c : utf8_decode_lossy(name)) {
    if (!is_unicode_alphanumeric(c)) {
      finish();
      continue;
    }
    // In "customerName", N follows r and starts a new word. In "URLPath", P follows an upper-case
    // L, so no cut is made. A digit stays with the word before it: "address2Line" gives address2,
    // line.
    const bool after_lower_or_digit = !word.empty() && (u_islower(static_cast<UChar32>(previous)) ||
                                                        (previous >= U'0' && previous <= U'9'));
    if (u_isupper(static_cast<UChar32>(c)) && after_lower_or_digit) finish();
    append_lowered(word, c);
    // Keeps the character as it was written, since the lowered form would make every letter look
    // lower-case to the test above.
    previous = c;
  }
  finish();
  return words;
}

}  // namespace doskel::core::privacy
