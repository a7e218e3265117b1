// Standard base64 (RFC 4648 alphabet, with padding), as data URLs carry it.
#pragma once

#include <string>
#include <string_view>

namespace doskel {

std::string encode_base64(std::string_view bytes);

}  // namespace doskel
