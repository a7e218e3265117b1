// The short, one-line titles under which apps are shown.
#pragma once

#include <string>
#include <string_view>

namespace doskel::store {

// One line of at most 80 characters (then "…"): the text before any "<",
// its first line, words joined by single spaces, quotes and blanks trimmed.
std::string one_line_title(std::string_view text);

// The first non-empty of: the title, the page's text after "<title>" (any
// letter case), the chain's first request; each made one line. Never fails.
std::string app_display_title(std::string_view title, std::string_view html, std::string_view chain);

}  // namespace doskel::store
