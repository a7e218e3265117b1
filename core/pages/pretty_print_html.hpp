// Lays out a generated page for reading: one element or run of text per
// line, nested elements indented, style sheets and scripts re-indented.
// A pure function that never fails: what does not parse is copied through.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

std::string pretty_print_html(std::string_view html);

}  // namespace doskel::core
