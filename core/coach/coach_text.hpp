// The person's language for the coach: which language files a language code
// reads, most specific first, and the text of a key looked up through them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/coach/coach_data.hpp"

namespace doskel::core {

// The code, its base and "en", keeping those with a file, each once:
// "pt-BR" gives pt-br, pt, en; "fr_CA" gives fr, en; "ja" gives en.
std::vector<std::string> coach_languages(std::string_view code);

// The text of `key` in `table` from the first language that has it; the key
// itself when none has it, so a missing text shows as its key.
std::string coach_text(const CoachData& data, const std::vector<std::string>& languages,
                       std::string_view table, std::string_view key);
std::string coach_text(const std::vector<std::string>& languages, std::string_view table,
                       std::string_view key);

}  // namespace doskel::core
