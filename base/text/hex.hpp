// Hexadecimal digits of bytes and back. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace doskel {

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

enum class HexCase { lower, upper };

// The two digits of one byte appended to `out`.
void append_hex_byte(std::string& out, unsigned char byte, HexCase letters = HexCase::lower);

// Two lower-case digits a byte.
std::string hex_encode(std::string_view bytes);
std::string hex_encode(const unsigned char* bytes, std::size_t size);

// The bytes of an even number of hexadecimal digits of either case; none for
// anything else.
std::optional<std::string> hex_decode(std::string_view digits);

}  // namespace doskel
