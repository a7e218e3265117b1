#include "base/text/json_string.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace doskel {

namespace {

// What each byte becomes inside a JSON string; empty for a byte kept as it is.
constexpr std::array<std::string_view, 256> kEscapes = [] {
  std::array<std::string_view, 256> table{};
  constexpr std::string_view kControls[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = kControls[c];
  table['"'] = "\\\"";
  table['\\'] = "\\\\";
  return table;
}();

// Whether any of the eight bytes of `word` is a control character, a quote
// or a backslash (the bit tricks of "Bit Twiddling Hacks").
constexpr bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = ~std::uint64_t{0} / 255, highs = ones * 0x80;
  const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return (below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) != 0;
}

// The first byte at or after `from` that needs escaping, or the end. Most
// text has nothing to escape, and what does (the quotes of an attribute)
// comes in short runs: it is skipped eight bytes at a time.
std::size_t next_to_escape(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (needs_escape(word)) break;
  }
  for (; i < text.size(); ++i)
    if (!kEscapes[static_cast<unsigned char>(text[i])].empty()) return i;
  return text.size();
}

}  // namespace

std::size_t json_string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (std::size_t i = next_to_escape(text, 0); i < text.size(); i = next_to_escape(text, i + 1))
    size += kEscapes[static_cast<unsigned char>(text[i])].size() - 1;
  return size;
}

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = next_to_escape(text, 0); i < text.size(); i = next_to_escape(text, i + 1)) {
    out.append(text, plain, i - plain);
    out += kEscapes[static_cast<unsigned char>(text[i])];
    plain = i + 1;
  }
  out.append(text, plain);
  out += '"';
}

}  // namespace doskel
