// Trimming and decoding texts the way the person's and the server's texts
// are compared: Unicode white space at both ends, invalid UTF-8 replaced.
#pragma once

#include <string>
#include <string_view>

namespace doskel::app {

// `text` without the Unicode white space (White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view text);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace doskel::app
