/*
 * Walks text one UTF-8 sequence at a time to cut, repair, test and trim it. Two helpers carry most
 * of the work: valid_sequence_length decodes a well-formed sequence, and invalid_span says how far
 * to skip when there is none. Both need an index inside the text. The functions that return a
 * string_view point into the caller's buffer, which must outlive the result.
 */
#include "base/text/utf8.hpp"

#include <cstdint>

namespace doskel::core::llm {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there do
// not form one. Follows the well-formed byte table of the Unicode standard.
std::size_t valid_sequence_length(std::string_view s, std::size_t i, char32_t* out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t n = s.size() - i;
  if (c < 0x80) {
    if (out) *out = c;
    return 1;
  }
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    if (n >= 2 && cont(i + 1)) {
      if (out) *out = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
      return 2;
    }
    return 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range is narrowed for two leads: after E0 it starts at A0 to bar overlong
    // forms, after ED it ends at 9F to bar surrogates. For example E2 82 AC decodes as 0x2000 |
    // 0x80 | 0x2C = U+20AC.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (cont(i + 1, lo, hi) && cont(i + 2)) {
      if (out) *out = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
      return 3;
    }
    return 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the second byte starts at 90 to bar overlong forms; after F4 it ends at 8F so
    // nothing exceeds U+10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3)) {
      if (out)
        *out = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
      return 4;
    }
    return 0;
  }
  return 0;
}

// How many bytes an invalid sequence starting at `i` spans: the lead byte and
// the continuation bytes that were still plausible (the "maximal subpart").
std::size_t invalid_span(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t expect = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    expect = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    expect = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    expect = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  // The result is at least 1, so callers' loops move forward. E2 82 41 gives 2 and leaves the 41
  // to be read as "A"; E0 80 gives 1, because 80 is below the A0 that E0 requires.
  std::size_t len = 1;
  for (std::size_t k = 0; k < expect && i + len < s.size(); ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + len]);
    const bool ok = k == 0 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
    if (!ok) break;
    ++len;
  }
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // With a count of 2, the bytes 61 E2 82 62 yield the first three: "a" is one character and the
  // broken pair E2 82 is the other.
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    const std::size_t len = valid_sequence_length(text, i, nullptr);
    i += len ? len : invalid_span(text, i);
  }
  return text.substr(0, i);
}

std::string utf8_lossy(std::string_view bytes) {
  std::size_t i = 0;
  // Fast path: most texts are valid and need no copy work beyond one pass.
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = valid_sequence_length(bytes, i, nullptr);
    if (!len) break;
    i += len;
  }
  if (i == bytes.size()) return std::string(bytes);
  // The first loop stopped on a character boundary, so the checked prefix is copied whole and
  // decoding resumes at the first bad sequence. The bytes 61 FF 62 become 61 EF BF BD 62.
  std::string out(bytes.substr(0, i));
  while (i < bytes.size()) {
    const std::size_t len = valid_sequence_length(bytes, i, nullptr);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_span(bytes, i);
    }
  }
  return out;
}

bool utf8_is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t len = valid_sequence_length(text, i, &c);
    // The length is tested first because c is only written for a valid sequence; an invalid one
    // counts as visible content.
    if (!len || !is_white_space(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace doskel::core::llm

namespace doskel::core::llm {

std::string_view utf8_trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t len = valid_sequence_length(text, i, &c);
    // An invalid sequence ends the trimming and stays in the result.
    if (!len || !is_white_space(c)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_ascii_space(std::string_view text) {
  // Bytes of multi-byte characters are 0x80 or above and cannot match, so no character is cut in
  // two.
  const auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace doskel::core::llm
