/*
 * Lower-cases, normalizes and trims UTF-8 text with ICU. Whole-text lower-casing goes from UTF-8
 * to UTF-16, through ICU's mapping and back, while the work on single characters decodes to code
 * points and encodes them again. The strict path reports malformed input as no value, and the
 * lossy paths turn it into U+FFFD first. Nothing is shared between calls, so the functions may be
 * called in any order.
 */
#include "base/text/case.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <vector>

namespace doskel::store {

namespace {

// Works in two passes: the first call has no buffer and only measures, the second fills a string
// of exactly that length. Malformed UTF-8 gives nullopt.
std::optional<std::u16string> to_utf16(std::string_view text) {
  if (text.empty()) return std::u16string();
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8(nullptr, 0, &len, text.data(), static_cast<int32_t>(text.size()), &status);
  // Measuring with no room reports a buffer overflow even when all is well, so that one code is
  // let through.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(len), u'\0');
  // ICU functions return at once when handed a failure code, so the overflow left by measuring
  // must be cleared before the second call.
  status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), len, &len, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::string to_utf8(const std::u16string& text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(nullptr, 0, &len, reinterpret_cast<const UChar*>(text.data()),
              static_cast<int32_t>(text.size()), &status);
  std::string out(static_cast<std::size_t>(len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len, &len, reinterpret_cast<const UChar*>(text.data()),
              static_cast<int32_t>(text.size()), &status);
  return out;
}

// The result is measured rather than assumed to match the input's length: U+0130, one unit,
// becomes "i" plus U+0307, two units.
std::u16string lower16(const std::u16string& text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: language-neutral full mappings with the final sigma rule.
  int32_t len = u_strToLower(nullptr, 0, reinterpret_cast<const UChar*>(text.data()),
                             static_cast<int32_t>(text.size()), "", &status);
  std::u16string out(static_cast<std::size_t>(len), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(reinterpret_cast<UChar*>(out.data()), len, reinterpret_cast<const UChar*>(text.data()),
               static_cast<int32_t>(text.size()), "", &status);
  return out;
}

// Decodes UTF-8, replacing invalid sequences by U+FFFD.
std::u32string decode_lossy(std::string_view text) {
  std::u32string out;
  int32_t i = 0;
  int32_t n = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past what it read, even when malformed, and then sets c negative, so the
    // loop always ends.
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    uint8_t buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    (void)error;
    out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::optional<std::string> unicode_lower(std::string_view text) {
  auto wide = to_utf16(text);
  if (!wide) return std::nullopt;
  return to_utf8(lower16(*wide));
}

std::string unicode_lower_lossy(std::string_view text) {
  auto lowered = unicode_lower(text);
  if (lowered) return *lowered;
  // The second attempt can be dereferenced because decode_lossy yields only valid code points,
  // which encode to valid UTF-8.
  return *unicode_lower(encode(decode_lossy(text)));
}

// Each character is lower-cased as a string of its own, so ICU sees no neighbours: "ΑΣ" gives "ας"
// through unicode_lower but "ασ" here. One character may add several to the result.
std::u32string lower_chars(std::string_view text) {
  std::u32string out;
  for (char32_t c : decode_lossy(text)) {
    std::u16string one;
    UChar buf[2];
    int32_t len = 0;
    UBool error = false;
    U16_APPEND(buf, len, 2, static_cast<UChar32>(c), error);
    (void)error;
    one.assign(reinterpret_cast<char16_t*>(buf), static_cast<std::size_t>(len));
    std::u16string lowered = lower16(one);
    for (int32_t i = 0; i < static_cast<int32_t>(lowered.size());) {
      UChar32 d;
      U16_NEXT(reinterpret_cast<const UChar*>(lowered.data()), i, static_cast<int32_t>(lowered.size()), d);
      out.push_back(static_cast<char32_t>(d));
    }
  }
  return out;
}

// For example, "  Make a\n Timer! " is joined to "Make a Timer!", lower-cased, then stripped to
// "make a timer". Punctuation inside the text stays, and text without letters or digits gives an
// empty string.
std::string normalize_prompt(std::string_view text) {
  std::u32string chars = decode_lossy(text);
  std::u32string joined;
  bool in_word = false;
  for (char32_t c : chars) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      in_word = false;
      continue;
    }
    // The space is added only when a next word starts, so white space at either end leaves none.
    if (!in_word && !joined.empty()) joined.push_back(U' ');
    joined.push_back(c);
    in_word = true;
  }
  std::string lowered = unicode_lower_lossy(encode(joined));
  std::u32string low = decode_lossy(lowered);
  std::size_t begin = 0;
  std::size_t end = low.size();
  while (begin < end && !is_alphanumeric(low[begin])) ++begin;
  while (end > begin && !is_alphanumeric(low[end - 1])) --end;
  return encode(low.substr(begin, end - begin));
}

}  // namespace doskel::store

namespace doskel::store {

std::string utf8_lossy(std::string_view text) { return encode(decode_lossy(text)); }

// The result is a view into the caller's bytes and is valid only as long as they are.
std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // Advance over white space from the front.
  while (begin < end) {
    int32_t i = static_cast<int32_t>(begin);
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(end), c);
    // A malformed sequence counts as text, so trimming stops there and keeps it.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = static_cast<std::size_t>(i);
  }
  while (end > begin) {
    int32_t i = static_cast<int32_t>(end);
    UChar32 c;
    // U8_PREV steps i back to the start of the preceding character, so the cut never splits a
    // multi-byte one.
    U8_PREV(s, static_cast<int32_t>(begin), i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = static_cast<std::size_t>(i);
  }
  return text.substr(begin, end - begin);
}

}  // namespace doskel::store
