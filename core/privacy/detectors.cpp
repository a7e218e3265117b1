/*
 * Finds personal data in UTF-8 text with five RE2 patterns and offers digit checks for the
 * candidates. RE2 does the search, and detector_find_within then applies Unicode word boundaries,
 * shortening a match or moving on when an edge fails. The search does not run a detector's check,
 * so a caller who wants it must run it on the text found. Offsets are bytes into the whole text.
 */
#include "core/privacy/detectors.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace doskel::core::privacy {
namespace {

// The character starting at `at`; none past the end or on a broken sequence.
std::optional<char32_t> char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

std::optional<char32_t> char_before(std::string_view text, std::size_t at) {
  if (at == 0) return std::nullopt;
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

// Goes forward at least one byte, even on a broken sequence, so the loops using it end.
std::size_t next_char_start(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

bool is_word_at(std::string_view text, std::size_t at) {
  auto c = char_at(text, at);
  return c && is_unicode_word_char(*c);
}

bool is_word_before(std::string_view text, std::size_t at) {
  auto c = char_before(text, at);
  return c && is_unicode_word_char(*c);
}

// The edges of the text and broken sequences count as non-word, so there is a boundary there only
// beside a word character.
bool word_boundary(std::string_view text, std::size_t at) {
  return is_word_before(text, at) != is_word_at(text, at);
}

std::shared_ptr<const re2::RE2> compile(const char* pattern) {
  auto re = std::make_shared<const re2::RE2>(pattern);
  return re;
}

}  // namespace

// The underscore counts as connector punctuation, so "ref_123456789" has no boundary before its
// digits and gives no Id.
bool is_unicode_word_char(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || u_hasBinaryProperty(code, UCHAR_JOIN_CONTROL))
    return true;
  const auto mask = U_GET_GC_MASK(code);
  return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// The order matters: column_kind_from_values stops at the first detector that accepts a sample,
// and DetectorMatch holds an index into this list.
const std::vector<Detector>& privacy_detectors() {
  // A boundary before the "+" of a phone number would demand a word character in front of it, so
  // that entry sets only one of the two flags.
  static const std::vector<Detector> list = {
      {compile(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})"), false, false,
       nullptr, PrivacyKind::Email},
      {compile(R"([A-Z]{2}\p{Nd}{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?)"), true, true,
       iban_checksum_ok, PrivacyKind::Iban},
      {compile(R"(\p{Nd}(?:[ \-]?\p{Nd}){12,18})"), true, true, luhn_ok, PrivacyKind::Card},
      {compile(R"(\+\p{Nd}{1,3}(?:[ .\-]?\(?\p{Nd}{1,4}\)?)(?:[ .\-]?\p{Nd}{2,4}){2,4})"), false, true,
       phone_digit_count_ok, PrivacyKind::Phone},
      {compile(R"(\p{Nd}{9})"), true, true, nif_ok, PrivacyKind::Id},
  };
  return list;
}

std::optional<TextSpan> detector_find(const Detector& detector, std::string_view text, std::size_t from) {
  return detector_find_within(detector, text, from, text.size());
}

// `limit` bounds the match only; the boundary tests still see the characters beyond it.
std::optional<TextSpan> detector_find_within(const Detector& detector, std::string_view text,
                                             std::size_t from, std::size_t limit) {
  const re2::RE2& re = *detector.pattern;
  re2::StringPiece whole(text.data(), text.size());
  std::size_t pos = from;
  while (pos <= limit) {
    re2::StringPiece found;
    if (!re.Match(whole, pos, limit, re2::RE2::UNANCHORED, &found, 1)) return std::nullopt;
    const std::size_t begin = static_cast<std::size_t>(found.data() - text.data());
    const std::size_t longest = begin + found.size();
    if (!detector.boundary_before || word_boundary(text, begin)) {
      if (!detector.boundary_after || word_boundary(text, longest)) return TextSpan{begin, longest};
      // A backtracking engine gives up repetitions until the end sits on a
      // boundary; these patterns' preferred match is their longest one.
      for (std::size_t end = longest; end > begin; --end) {
        if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        if (!word_boundary(text, end)) continue;
        // In "4111 1111 1111 1111 22x" the longest card match ends before the "x", where there is
        // no boundary. The end moves back past "22" and the space until the 16 digits match in
        // full.
        if (re2::RE2::FullMatch(re2::StringPiece(text.data() + begin, end - begin), re))
          return TextSpan{begin, end};
      }
    }
    // Goes on one character after the failed start, not after the match, so an overlapping match
    // is still found.
    pos = next_char_start(text, begin);
  }
  return std::nullopt;
}

// Counts ASCII digits only, though \p{Nd} in the patterns accepts other scripts.
std::vector<int> digits_of(std::string_view text) {
  std::vector<int> digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c - '0');
  return digits;
}

bool iban_checksum_ok(std::string_view text) {
  std::string compact;
  for (std::size_t i = 0; i < text.size();) {
    auto c = char_at(text, i);
    const std::size_t next = next_char_start(text, i);
    if (!c || !u_isUWhiteSpace(static_cast<UChar32>(*c))) compact.append(text.substr(i, next - i));
    i = next;
  }
  if (compact.size() < 15 || compact.size() > 34) return false;
  const std::string moved = compact.substr(4) + compact.substr(0, 4);
  // Taking the remainder at each step keeps the number small. A letter counts as two digits, A
  // being 10: "A5" gives 10, then 105 % 97 = 8.
  unsigned r = 0;
  for (char c : moved) {
    if (c >= '0' && c <= '9')
      r = (r * 10 + static_cast<unsigned>(c - '0')) % 97;
    else if (c >= 'A' && c <= 'Z')
      r = (r * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
    else
      return false;
  }
  return r == 1;
}

bool luhn_ok(std::string_view text) {
  const auto digits = digits_of(text);
  if (digits.size() < 13 || digits.size() > 19) return false;
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i];
    // `i` counts from the right, so the last digit is not doubled. A 7 becomes 14, then 14 - 9 =
    // 5.
    if (i % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 == 0;
}

// The pattern alone lets 6 to 23 digits through; this narrows them to 8 to 15.
bool phone_digit_count_ok(std::string_view text) {
  const auto count = digits_of(text).size();
  return count >= 8 && count <= 15;
}

bool nif_ok(std::string_view text) {
  const auto d = digits_of(text);
  if (d.size() != 9) return false;
  if (d[0] == 0 || d[0] == 4 || d[0] == 7) return false;
  int s = 0;
  // The weights run from 9 down to 2. For 123456789 the sum is 156, the remainder 2 and the check
  // digit 11 - 2 = 9, which matches the last digit.
  for (int i = 0; i < 8; ++i) s += (9 - i) * d[static_cast<std::size_t>(i)];
  const int r = s % 11;
  const int check = r < 2 ? 0 : 11 - r;
  return check == d[8];
}

}  // namespace doskel::core::privacy
