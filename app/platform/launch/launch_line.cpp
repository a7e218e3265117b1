/*
 * Builds the hand-off line and takes it apart again, so both ends of the connection share one
 * format. Reading splits the line into words, compares the first with the key, the second with the
 * verb, and leaves the number to the app id parser.
 */
#include "app/platform/launch/launch_line.hpp"

#include <cstdint>
#include <vector>

#include "app/platform/launch/app_arg.hpp"

namespace doskel::app {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point at `at` of valid UTF-8 and its length in bytes.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return length = 1, c;
  length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // The mask strips the length marker from the lead byte. For C3 A9 the length is 2 and the mask
  // 0x1F, leaving 3; the next byte adds 0x29, giving 0xE9.
  char32_t code = c & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return code;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means no word is open; otherwise this is the byte where the current word began.
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const bool blank = is_white_space(decode_at(text, at, length));
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
    // Moves by whole code points, so a continuation byte is never taken for a character.
    at += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Equal texts, compared without an early exit so the time taken says
// nothing about how much of a guessed key was right.
bool same_key(std::string_view given, std::string_view key) {
  // Also keeps the loop below within both texts.
  if (given.size() != key.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

}  // namespace

std::string launch_line(std::string_view key, std::int64_t app_id) {
  return std::string(key) + " app " + std::to_string(app_id) + "\n";
}

std::optional<std::int64_t> read_launch_line(std::string_view line, std::string_view key) {
  const auto words = split_words(line);
  // The count is tested first because three words are indexed. "k app 7\n" gives exactly three,
  // the line feed counting as white space.
  if (words.size() < 3 || !same_key(words[0], key) || words[1] != "app") return std::nullopt;
  return parse_app_id(words[2]);
}

}  // namespace doskel::app
