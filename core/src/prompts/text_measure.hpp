// Counting, cutting and trimming prompt texts by characters (Unicode scalar
// values), the unit in which prompt sizes are shown and recorded.
#pragma once

#include <cstddef>
#include <string_view>

namespace doskel::core::prompts {

// Number of characters of `text`; an invalid byte counts as one.
std::size_t count_chars(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace doskel::core::prompts
