// Search texts made into LIKE patterns: the words of a search, lower-cased,
// with the LIKE wildcards escaped so that a word such as "50%" matches
// itself. Patterns are bound as parameters with ESCAPE '\'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doskel::store {

// The words of a search text, split at runs of Unicode white space and
// lower-cased by the full Unicode mapping.
std::vector<std::string> search_words(std::string_view text);

// A backslash before each backslash, percent sign and underscore.
std::string escape_like(std::string_view text);

}  // namespace doskel::store
