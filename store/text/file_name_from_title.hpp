// File names made from titles people and models write.
#pragma once

#include <string>
#include <string_view>

namespace doskel::store {

// Letters and digits of any script, space, "-" and "_" kept, everything else
// a space; white space collapsed to single spaces; at most 60 characters (a
// cut may leave a trailing space); `fallback` when nothing is left.
std::string file_name_from_title(std::string_view title, std::string_view fallback);

}  // namespace doskel::store
