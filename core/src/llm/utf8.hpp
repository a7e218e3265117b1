// Small UTF-8 helpers the model layer needs: counting and cutting by
// characters (Unicode scalar values) rather than bytes, and replacing
// invalid sequences the way a lenient decoder does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace doskel::core::llm {

// The first `count` characters of `text` (all of it when shorter). Invalid
// bytes count as one character each.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when `text` is empty or holds only Unicode white space.
bool utf8_is_blank(std::string_view text);

}  // namespace doskel::core::llm

namespace doskel::core::llm {

// `text` without its leading Unicode white space.
std::string_view utf8_trim_start(std::string_view text);

// `text` without leading and trailing ASCII white space (space, tab, line
// feed, vertical tab, form feed, carriage return).
std::string_view trim_ascii_space(std::string_view text);

}  // namespace doskel::core::llm
