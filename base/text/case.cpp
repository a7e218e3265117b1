#include "base/text/case.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "base/text/utf8.hpp"

namespace doskel {
namespace {

std::optional<std::u16string> to_utf16(std::string_view text) {
  if (text.empty()) return std::u16string();
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8(nullptr, 0, &len, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(len), u'\0');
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

std::optional<std::string> lower_whole(std::string_view text) {
  auto wide = to_utf16(text);
  if (!wide) return std::nullopt;
  return to_utf8(lower16(*wide));
}

}  // namespace

std::optional<std::string> unicode_lower(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The search runs this on every row it tests, so ASCII is lowered by hand
  // and only the runs of other characters go through the full mapping. The
  // root locale's one mapping that looks at the letters around it is the
  // final sigma's, so a text with a capital sigma is lowered whole.
  if (text.find("\xCE\xA3") != std::string_view::npos) return lower_whole(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (is_ascii(text[at])) {
      const char c = text[at++];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_ascii(text[end])) ++end;
    const auto run = lower_whole(text.substr(at, end - at));
    if (!run) return std::nullopt;
    out += *run;
    at = end;
  }
  return out;
}

std::string unicode_lower_lossy(std::string_view text) {
  if (auto lowered = unicode_lower(text)) return *lowered;
  return *unicode_lower(utf8_lossy(text));
}

std::u32string lower_chars(std::string_view text) {
  std::u32string out;
  for (char32_t c : utf8_decode_lossy(text)) {
    UChar buf[2];
    int32_t len = 0;
    UBool error = false;
    U16_APPEND(buf, len, 2, static_cast<UChar32>(c), error);
    (void)error;
    const std::u16string lowered = lower16(std::u16string(reinterpret_cast<char16_t*>(buf), len));
    for (int32_t i = 0; i < static_cast<int32_t>(lowered.size());) {
      UChar32 d;
      U16_NEXT(reinterpret_cast<const UChar*>(lowered.data()), i, static_cast<int32_t>(lowered.size()), d);
      out.push_back(static_cast<char32_t>(d));
    }
  }
  return out;
}

bool is_unicode_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_unicode_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace doskel
