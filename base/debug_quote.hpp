// Texts quoted the way the system's debug forms show them: in double quotes,
// with quotes, backslashes and control characters escaped. Used where a
// stored or received text appears inside a diagnostic or a reason text.
#pragma once

#include <string>
#include <string_view>

namespace doskel {

std::string debug_quoted(std::string_view text);

}  // namespace doskel
