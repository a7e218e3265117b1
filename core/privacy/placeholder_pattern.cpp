/*
 * Holds the compiled pattern that finds placeholders such as [name-1a2b3c4d] in text.
 */
#include "core/privacy/placeholder_pattern.hpp"

namespace doskel::core::privacy {

const re2::RE2& placeholder_pattern() {
  // A new kind name must be two to eight lower-case letters, or its placeholders would not be
  // found.
  static const re2::RE2 pattern(R"(\[[a-z]{2,8}-[0-9a-f]{8,16}\])");
  return pattern;
}

}  // namespace doskel::core::privacy
