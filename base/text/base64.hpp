// Standard base64 (RFC 4648 alphabet, with padding), as data URLs carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel {

std::string encode_base64(std::string_view bytes);

enum class Base64Padding {
  required,
  // What people paste and some encoders write: the "=" fill may be left off.
  optional,
};

// Strict standard base64: canonical padding (or none at all, where allowed),
// no stray bits, nothing around it (no white space). None for anything else.
std::optional<std::string> decode_base64(std::string_view text,
                                         Base64Padding padding = Base64Padding::required);

}  // namespace doskel
