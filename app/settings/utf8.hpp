// Checks that outside bytes (files, socket lines) are well-formed UTF-8
// before they are treated as text.
#pragma once

#include <string_view>

namespace doskel::app {

bool is_valid_utf8(std::string_view bytes);

}  // namespace doskel::app
