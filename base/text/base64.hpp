// Standard base64 (RFC 4648 alphabet, with padding), as data URLs carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel {

std::string encode_base64(std::string_view bytes);

// Strict padded standard base64: canonical padding, no stray bits, nothing
// around it (no white space). None for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace doskel
