/*
 * Checks the text handling underneath the coach's matching. coach_words reduces a request to
 * folded lower-case words, parse_coach_pattern turns a pattern into typed parts, and pattern_score
 * lays those parts against the words. coach_languages separately turns a language code into the
 * list of languages to search, most specific first.
 */
#include "core/coach/coach_words.hpp"

#include <gtest/gtest.h>

#include "core/coach/coach_pattern.hpp"
#include "core/coach/coach_text.hpp"

namespace doskel::core {

using Words = std::vector<std::string>;

TEST(CoachWords, LowerFoldAndSplit) {
  struct Case {
    std::string text;
    Words words;
  };
  // Folding can lengthen a word, as ß becomes ss and œ becomes oe, while ø stays as it is. Digits
  // and fractions of other scripts count as word characters. The last literal is split in two
  // because the b would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"Pomodoro-Timer für's Büro", {"pomodoro", "timer", "fur", "s", "buro"}},
      {"Make a To-Do list!", {"make", "a", "to", "do", "list"}},
      {"STRASSE Straße ẞ", {"strasse", "strasse", "ss"}},
      {"Œuvre Ærø ÇÀ", {"oeuvre", "aerø", "ca"}},
      {"cronómetro ½ 日本語 ٣", {"cronometro", "½", "日本語", "٣"}},
      {"  ...!? — ", {}},
      {"", {}},
      // Invalid UTF-8 separates words instead of failing.
      {"a\xff"
       "b",
       {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(coach_words(c.text), c.words) << c.text;
}

TEST(CoachLanguages, CodeThenBaseThenEnglishWhereAFileExists) {
  struct Case {
    std::string code;
    Words languages;
  };
  // Case, outer spaces and the underscore are evened out first. A regional code appears only if it
  // has a file, so de-formal starts at de, and English is not listed twice for en-GB.
  const Case cases[] = {
      {"pt-BR", {"pt-br", "pt", "en"}},
      {"de-formal", {"de", "en"}},
      {"fr_CA", {"fr", "en"}},
      {" NL ", {"nl", "en"}},
      {"en-GB", {"en"}},
      {"ja", {"en"}},
      {"", {"en"}},
  };
  for (const auto& c : cases) EXPECT_EQ(coach_languages(c.code), c.languages) << c.code;
}

TEST(CoachPattern, PartsMeetWordsByKind) {
  struct Case {
    std::string pattern;
    std::string request;
    bool matched;
    std::size_t score;
  };
  // The score counts the parts that hold a word and ignores gaps, so make * game scores 2 however
  // many words the gap takes. Parts must meet neighbouring words in order, which is why tic toe
  // tac fails.
  const Case cases[] = {
      {"=play", "let us play", true, 1},
      {"=play", "playing cards", false, 1},
      {"calc", "a calculator", true, 1},
      {"calc", "Calc", true, 1},
      {"*timer", "kurzzeittimer", true, 1},
      {"*timer", "timers", false, 1},
      {"*uhr*", "stoppuhren", true, 1},
      {"tic tac toe", "a tic-tac-toe game", true, 3},
      {"tic tac toe", "tic toe tac", false, 3},
      {"count down", "count down from ten", true, 2},
      {"cronometro", "un cronómetro", true, 1},
      // A piece of several words is one begins-with part per word.
      {"=to-do", "to dos", true, 2},
      // A gap takes one word or more, never none, also at the end.
      {"make * game", "make a small game", true, 2},
      {"make * game", "make game", false, 2},
      {"timer *", "timer", false, 1},
      {"timer *", "timer app", true, 1},
      {"* timer", "timer", false, 1},
      // A pattern without a word never matches.
      {"*", "anything", false, 0},
      {"=!!", "anything", false, 0},
  };
  for (const auto& c : cases) {
    const PatternScore score = pattern_score(c.pattern, coach_words(c.request));
    EXPECT_EQ(score.matched, c.matched) << c.pattern << " / " << c.request;
    // A score is checked only for a match, so the number in the other rows has no effect.
    if (c.matched) {
      EXPECT_EQ(score.score, c.score) << c.pattern;
    }
  }
}

TEST(CoachPattern, ReadsPieceKinds) {
  using K = PatternPartKind;
  // A star at the end alone means the same as no mark, so chart* is a begins-with part. A star
  // standing alone is a gap with an empty word, and e-mail splits into two parts.
  EXPECT_EQ(parse_coach_pattern("=Play *timer *uhr* chart* * e-mail"),
            (std::vector<PatternPart>{{K::exact, "play"},
                                      {K::ends_with, "timer"},
                                      {K::contains, "uhr"},
                                      {K::begins_with, "chart"},
                                      {K::gap, ""},
                                      {K::begins_with, "e"},
                                      {K::begins_with, "mail"}}));
}

}  // namespace doskel::core
