// SHA-256 of a byte string, for the digests stored beside saved pages.
#pragma once

#include <string>
#include <string_view>

namespace doskel {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace doskel
