// The "?v=" stamp of the scripts the "widget" scheme serves: it changes
// whenever a script's text does, so year-long caching never serves an old one.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

// 16 lower-case hexadecimal digits of SipHash-1-3 (both keys zero) over the
// text's bytes followed by one byte 0xFF.
std::string content_version_stamp(std::string_view text);

}  // namespace doskel::core
