// Fills each "{}" of a text with the next value, in order; the texts of the
// operations are written with these markers as the person reads them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace doskel::app::sysop {

inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  std::size_t at = 0;
  while (true) {
    const std::size_t mark = pattern.find("{}", at);
    if (mark == std::string_view::npos || value == values.end()) break;
    out.append(pattern.substr(at, mark - at));
    out.append(*value++);
    at = mark + 2;
  }
  out.append(pattern.substr(at));
  return out;
}

}  // namespace doskel::app::sysop
