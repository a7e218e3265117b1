// Unicode case mapping and character classes over ICU: full lower-case
// mapping (a character may become several, a final capital sigma becomes the
// final sigma) in the root locale, so results do not depend on where the
// program runs. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel {

// The text lower-cased by the full Unicode rules; none when it is not valid
// UTF-8.
std::optional<std::string> unicode_lower(std::string_view text);

// unicode_lower, with invalid UTF-8 sequences first replaced by U+FFFD.
std::string unicode_lower_lossy(std::string_view text);

// Each character replaced by its own lower-case mapping, without context (so
// a final sigma is not special): the form that case-blind comparison uses.
std::u32string lower_chars(std::string_view text);

// The Unicode Alphabetic property.
bool is_unicode_alphabetic(char32_t c);

// Alphabetic, or a decimal, letter or other number.
bool is_unicode_alphanumeric(char32_t c);

bool is_unicode_white_space(char32_t c);

}  // namespace doskel
