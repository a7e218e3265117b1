// Texts reduced to the words the prompt coach compares: lower-cased, common
// Latin accents folded away, split at everything that is not a letter or a
// digit. Requests and patterns both pass through here, so neither case nor
// a folded accent ever decides a match.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core {

// "Pomodoro-Timer für's Büro" gives pomodoro, timer, fur, s, buro.
// Invalid UTF-8 sequences count as U+FFFD, which separates words.
std::vector<std::string> coach_words(std::string_view text);

// The number of characters (Unicode scalar values) of a word made by
// coach_words.
std::size_t coach_word_length(std::string_view word);

}  // namespace doskel::core
