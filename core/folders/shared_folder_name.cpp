/*
 * Folds a name into lower-case words joined by single hyphens: " My Photos! " becomes "my-photos-"
 * in the loop and "my-photos" once the ends are cut.
 */
#include "core/folders/shared_folder_name.hpp"

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core {

std::string shared_folder_name(std::string_view name) {
  const std::u32string lower = utf8_decode_lossy(unicode_lower_lossy(trim_unicode_space(name)));
  std::u32string out;
  for (const char32_t c : lower) {
    if (c == U'_' || is_unicode_alphanumeric(c))
      out.push_back(c);
    else if (out.empty() || out.back() != U'-')
      out.push_back(U'-');
  }
  const auto first = out.find_first_not_of(U'-');
  if (first == std::u32string::npos) return {};
  const auto last = out.find_last_not_of(U'-');
  return utf8_encode(std::u32string_view(out).substr(first, last - first + 1));
}

}  // namespace doskel::core
