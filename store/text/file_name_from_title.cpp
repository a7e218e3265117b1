/*
 * Builds a file name from a title in one pass over its code points, copying the kept ones and
 * turning each run of others into one space.
 */
#include "store/text/file_name_from_title.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace doskel::store {

namespace {

bool kept(UChar32 c) {
  // Ill-formed UTF-8 decodes to a negative value and is dropped like punctuation.
  if (c < 0) return false;
  if (c == ' ' || c == '-' || c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::string file_name_from_title(std::string_view title, std::string_view fallback) {
  std::string name;
  bool pending_space = false;
  std::size_t chars = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(title.data());
  const auto n = static_cast<int32_t>(title.size());
  for (int32_t i = 0; i < n && chars < 60;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // A dropped character and white space both part words.
    if (!kept(c) || c == ' ' || u_isUWhiteSpace(c)) {
      // The space is only noted here and written before the next kept character, so none leads the
      // name and a run gives one: "?a / b!" becomes "a b".
      pending_space = !name.empty();
      continue;
    }
    if (pending_space) {
      name += ' ';
      pending_space = false;
      if (++chars == 60) break;
    }
    name.append(title.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++chars;
  }
  if (name.empty()) return std::string(fallback);
  return name;
}

}  // namespace doskel::store
