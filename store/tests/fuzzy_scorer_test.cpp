#include <gtest/gtest.h>

#include "store/search/fuzzy_scorer.hpp"

namespace doskel::store {
namespace {

TEST(FuzzyScorer, ScoresOfTypicalPairs) {
  struct Case {
    const char* a;
    const char* b;
    float score;
  };
  const Case cases[] = {
      {"Please make me a little app", "a calculator", 0.0f},  // nothing but filler words
      {"recipe list", "list of recipes", 1.0f},               // prefix and equal word
      {"chess board", "chessboard", 0.9f},                    // words run together: trigrams
      {"snake snake snake", "snake", 1.0f},                   // repeated words count once
      {"go", "go", 1.0f},                                     // no trigrams, equal words
      {"Timer", "timer", 1.0f},
      {"", "timer", 0.0f},
      {"ÉTÉ météo", "été Météo", 1.0f},  // Unicode case folding
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(fuzzy_score(c.a, c.b), c.score) << c.a << " | " << c.b;
    EXPECT_EQ(fuzzy_score(c.a, c.b), fuzzy_score(c.b, c.a)) << c.a << " | " << c.b;
  }
  // One of two words matching on each side: the word measure is 0.5.
  EXPECT_FLOAT_EQ(fuzzy_score("weather forecast", "weather clock"), 0.5f);
  const float partial = fuzzy_score("pomodoro timer with sounds", "kitchen timer");
  EXPECT_GT(partial, 0.0f);
  EXPECT_LT(partial, 1.0f);
}

TEST(FuzzyScorer, WordsMatchByPrefixOrFewTypingErrors) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {
      {"calculator", "calculater", true},  // one substitution, long words
      {"cat", "car", true},                // distance 1 at three characters
      {"ox", "on", false},                 // two characters: only equal words
      {"weather", "wether", true},         // distance 1, shorter has six characters
      {"planet", "plants", false},         // distance 2 at six characters
      {"spreadsheet", "spredshet", true},  // distance 2, shorter has nine characters
      {"spreadsheet", "sprdshet", false},  // distance 3
      {"chess", "chessboard", true},       // prefix of at least four characters
      {"che", "chessboard", false},        // prefix too short
      {"über", "übersicht", true},         // prefix compared on bytes, lengths on characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words_match(c.a, c.b), c.match) << c.a << " | " << c.b;
    EXPECT_EQ(words_match(c.b, c.a), c.match) << c.b << " | " << c.a;
  }
}

TEST(FuzzyScorer, WordsAreDistinctLowerCaseRunsWithoutFiller) {
  EXPECT_EQ(fuzzy_words("Build me a TO-DO list, a to-do LIST: x 42"),
            (std::vector<std::string>{"list", "42"}));
  EXPECT_EQ(fuzzy_words("Straße \u03A3\u039F\u03A6\u039F\u03A3 café_bar"),
            (std::vector<std::string>{"straße", "\u03C3\u03BF\u03C6\u03BF\u03C2", "café", "bar"}));
}

}  // namespace
}  // namespace doskel::store
