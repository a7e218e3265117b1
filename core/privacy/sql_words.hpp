// Whether an SQL text names a word, as the masking of results asks it of
// table and column names and of a few keywords. Pure; any thread.
#pragma once

#include <string_view>

namespace doskel::core::privacy {

// The text is cut into maximal runs of letters and digits of any script and
// "_"; true when one of them equals `word`, ASCII letters compared without
// case.
bool sql_mentions_word(std::string_view sql, std::string_view word);

}  // namespace doskel::core::privacy
