// Search texts made into LIKE patterns: the words of a search, lower-cased,
// with the LIKE wildcards escaped so that a word such as "50%" matches
// itself. Patterns are bound as parameters with ESCAPE '\'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::store {

// The words of a search text, split at runs of Unicode white space and
// lower-cased by the full Unicode mapping.
std::vector<std::string> search_words(std::string_view text);

// The query for the apps_trgm index that every app matching all of the
// search words satisfies: each trigram of each word of three characters or
// more, all required. None when no word can use the index, and the search
// then reads every live app. A word is left to the LIKE tests alone when it
// holds a character whose case the index's tokenizer may fold otherwise
// than unicode_lower() does (letters younger than its tables, the dot of a
// lowered capital dotted I), so the index never drops an app the tests
// would keep.
std::optional<std::string> substring_index_match(const std::vector<std::string>& words);

// A backslash before each backslash, percent sign and underscore.
std::string escape_like(std::string_view text);

}  // namespace doskel::store
