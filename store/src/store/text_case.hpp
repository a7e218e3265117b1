// Unicode case and word helpers of the library: full lower-case mapping
// (characters that lower-case to several become all of them, a final capital
// sigma becomes the final sigma) and the searchable form of request chains.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel::store {

// The text lower-cased by the full Unicode rules; none when it is not valid
// UTF-8.
std::optional<std::string> unicode_lower(std::string_view text);

// unicode_lower, with invalid UTF-8 sequences first replaced by U+FFFD.
std::string unicode_lower_lossy(std::string_view text);

// Each character replaced by its own lower-case mapping, without context
// (so a final sigma is not special): the form compared by compare_lowercase.
std::u32string lower_chars(std::string_view text);

// The searchable form of a request chain: words joined by single spaces,
// lower-cased, and stripped at both ends of everything that is neither a
// letter nor a digit.
std::string normalize_prompt(std::string_view text);

}  // namespace doskel::store

namespace doskel::store {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_whitespace(std::string_view text);

}  // namespace doskel::store
