// Lays out the body of a "style" element rule by rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/pages/script_layout.hpp"

namespace doskel::core {

// Nested rules deeper than this are copied as text, keeping the recursion
// of the layout bounded.
inline constexpr std::size_t kMaxStyleBlocks = 200;

// Trimmed, with runs of white space outside quoted strings made one space.
std::string normalize_css_text(std::string_view text);

// The sheet's lines, each starting with `indent`.
// Stops adding lines once they hold more than `max_bytes` (see
// keep_script_lines).
void format_style_sheet(std::string_view sheet, std::string_view indent, std::size_t max_bytes,
                        LayoutLines& lines);
std::vector<std::string> format_style_sheet(std::string_view sheet, std::string_view indent,
                                            std::size_t max_bytes = static_cast<std::size_t>(-1));

}  // namespace doskel::core
