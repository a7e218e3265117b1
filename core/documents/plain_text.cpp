#include <cstdint>

#include "base/text/utf8.hpp"
#include "core/documents/document_parts.hpp"

namespace doskel::documents {
namespace {

constexpr std::size_t kSampleBytes = 8192;

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::u32string chars;
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> std::uint16_t {
    const auto a = std::uint8_t(bytes[2 * i]), b = std::uint8_t(bytes[2 * i + 1]);
    return little_endian ? std::uint16_t(a | (b << 8)) : std::uint16_t((a << 8) | b);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        chars += char32_t(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    chars += (u >= 0xD800 && u <= 0xDFFF) ? U'\uFFFD' : char32_t(u);
  }
  return utf8_encode(chars);
}

bool looks_like_text(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, kSampleBytes);
  std::size_t control = 0;
  for (const char ch : sample) {
    const auto b = std::uint8_t(ch);
    if (b == 0) return false;
    if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D && b != 0x1B) ++control;
  }
  return control * 100 <= sample.size();
}

// How many bytes a sequence starting with `lead` needs; 0 for a byte that
// cannot start one.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// True when `tail` is the start of a well-formed sequence that the end of
// the bytes cut off.
bool is_cut_sequence(std::string_view tail) {
  const auto lead = std::uint8_t(tail[0]);
  const std::size_t need = sequence_length(lead);
  if (need <= tail.size()) return false;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    const auto b = std::uint8_t(tail[i]);
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) return false;
  }
  return true;
}

std::string latin1(std::string_view bytes) {
  std::u32string chars;
  chars.reserve(bytes.size());
  for (const char ch : bytes) chars += char32_t(std::uint8_t(ch));
  return utf8_encode(chars);
}

}  // namespace

DocumentText decode_plain_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  if (!looks_like_text(bytes)) return std::unexpected(DocumentTextError::NotText);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // A file cut in the middle of a character is still UTF-8 when what comes
  // before shows it is UTF-8 rather than a one-byte code page.
  for (std::size_t cut = 1; cut <= 3 && cut <= bytes.size(); ++cut) {
    const std::string_view head = bytes.substr(0, bytes.size() - cut);
    if (!is_cut_sequence(bytes.substr(head.size()))) continue;
    if (!is_valid_utf8(head)) break;
    for (const char ch : head) {
      if (std::uint8_t(ch) >= 0x80) return std::string(head) + "\xEF\xBF\xBD";
    }
    break;
  }
  return latin1(bytes);
}

}  // namespace doskel::documents
