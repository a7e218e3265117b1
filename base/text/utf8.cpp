#include "base/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace doskel {
namespace {

// Length of the well-formed sequence at `i` (the byte table of the Unicode
// standard), or 0 when the bytes there do not form one.
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t* out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    if (out) *out = c;
    return 1;
  }
  const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return 0;
    if (out) *out = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(i + 1, lo, hi) || !cont(i + 2)) return 0;
    if (out) *out = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (out)
      *out = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    return 4;
  }
  return 0;
}

// How many bytes the invalid sequence at `i` spans: the lead byte and the
// continuation bytes that were still plausible (the "maximal subpart").
std::size_t invalid_span(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t expect = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    expect = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    expect = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    expect = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < expect && i + len < s.size(); ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + len]);
    if (k == 0 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
    ++len;
  }
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the last character before `end` (not before `begin`).
std::size_t previous_start(std::string_view s, std::size_t begin, std::size_t end) {
  std::size_t i = end - 1;
  while (i > begin && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Plain ASCII, most of any page, eight bytes at a time.
    if (std::uint64_t word; i + 8 <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = sequence_length(bytes, i, nullptr);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::size_t i = 0;
  // Most texts are valid: find the first fault before copying anything.
  while (i < bytes.size()) {
    const std::size_t len = sequence_length(bytes, i, nullptr);
    if (!len) break;
    i += len;
  }
  if (i == bytes.size()) return std::string(bytes);
  std::string out(bytes.substr(0, i));
  while (i < bytes.size()) {
    const std::size_t len = sequence_length(bytes, i, nullptr);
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

std::u32string utf8_decode_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    const std::size_t len = sequence_length(bytes, i, &c);
    if (len) {
      out.push_back(c);
      i += len;
    } else {
      out.push_back(U'\uFFFD');
      i += invalid_span(bytes, i);
    }
  }
  return out;
}

std::string utf8_encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t len = sequence_length(text, i, nullptr);
    i += len ? len : invalid_span(text, i);
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    const std::size_t len = sequence_length(text, i, nullptr);
    i += len ? len : invalid_span(text, i);
  }
  return text.substr(0, i);
}

bool utf8_is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t len = sequence_length(text, i, &c);
    if (!len || !is_white_space(c)) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t len = sequence_length(text, i, &c);
    if (!len || !is_white_space(c)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_unicode_space_start(text);
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t begin = previous_start(text, 0, end);
    char32_t c = 0;
    const std::size_t len = sequence_length(text, begin, &c);
    if (len != end - begin || !is_white_space(c)) break;
    end = begin;
  }
  return text.substr(0, end);
}

}  // namespace doskel
