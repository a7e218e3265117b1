// How alike two short texts are, from 0 to 1: tolerant of word order, small
// typing errors, shortened words and words run together, and blind to the
// filler words people put around a request ("please make me a little app").
// The library ranks its apps against a new request with it, and the tool
// catalogue finds tools by purpose with it. Pure: no state, no failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::store {

// A text read once for scoring: its words (as fuzzy_words gives them), the
// same words as characters, and the character trigrams of the words run
// together, sorted and distinct. Scoring one request against many texts
// reads the request once.
struct FuzzyText {
  std::vector<std::string> words;
  std::vector<std::u32string> chars;
  std::vector<std::uint64_t> trigrams;
};

FuzzyText fuzzy_text(std::string_view text);

// The similarity of two texts; the same whichever comes first.
float fuzzy_score(std::string_view a, std::string_view b);
float fuzzy_score(const FuzzyText& a, const FuzzyText& b);

// The distinct lower-case words of a text, in order of first appearance:
// maximal runs of letters and digits, without runs shorter than two
// characters and without filler words.
std::vector<std::string> fuzzy_words(std::string_view text);

// Whether two words count as the same: equal, one a prefix of the other
// (both at least four characters), or a few typing errors apart.
bool words_match(std::string_view a, std::string_view b);

}  // namespace doskel::store
