// The one place that reads UTF-8. Outside bytes (files, sockets, databases,
// model streams) are checked or repaired here before anything treats them as
// text. Invalid input is repaired the way the Unicode standard recommends: each
// maximal invalid subpart becomes one U+FFFD. Characters are Unicode scalar
// values. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace doskel {

bool is_valid_utf8(std::string_view bytes);

// An ASCII character, not a byte of a longer sequence; whatever the
// signedness of char.
inline bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The characters of `bytes`, invalid sequences read as U+FFFD.
std::u32string utf8_decode_lossy(std::string_view bytes);

std::string utf8_encode(std::u32string_view chars);

// Number of characters of `text`; an invalid sequence counts as one.
std::size_t utf8_length(std::string_view text);

// The first `count` characters of `text` (all of it when shorter). An invalid
// sequence counts as one character.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// True when `text` is empty or holds only Unicode white space.
bool utf8_is_blank(std::string_view text);

// Unicode white space (the White_Space property) removed at both ends, or at
// the start only. Stops at the first invalid byte.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_start(std::string_view text);

}  // namespace doskel
