// Percent-encoding of bytes for addresses, paths and forms. Each caller names
// the characters that stay as they are, since every place that carries the
// text (a path segment, a query, a SQLite file name) keeps a different set.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace doskel {

// ASCII letters, digits and the characters of `plain` (by default the rest of
// RFC 3986's unreserved set) stay; every other byte becomes "%XX" in
// upper-case hex.
std::string percent_encode(std::string_view text, std::string_view plain = "-._~");

// Each "%" followed by two hexadecimal digits becomes that byte; everything
// else, a stray "%" included, stays as it is. The result may not be UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace doskel
