/*
 * Checks how a request becomes a suggestion. coach_suggest picks a rule by its patterns,
 * coach_suggestion_for_rule takes a rule by name, and coach_clarify_suggestion merges several
 * named rules behind one question about what was meant. In all three, options whose label appears
 * in the request come back already chosen, which label_in_request decides. Most of the
 * expectations rest on the built-in rules and texts, so editing those files can change the results
 * here.
 */
#include "core/coach/coach_match.hpp"

#include <gtest/gtest.h>

#include "core/coach/coach_text.hpp"
#include "core/coach/coach_words.hpp"

namespace doskel::core {

namespace {

// Flattens the chosen options to question.option, in question order. In a merged suggestion the
// question id already starts with the rule, which gives three parts such as timer.kind.pomodoro.
std::vector<std::string> chosen_of(const Suggestion& suggestion) {
  std::vector<std::string> out;
  for (const auto& question : suggestion.questions)
    for (const auto& choice : question.options)
      if (choice.chosen) out.push_back(question.id + "." + choice.id);
  return out;
}

}  // namespace

TEST(CoachSuggest, ChoosesTheBestRuleByPatterns) {
  struct Case {
    std::string request;
    std::string language;
    std::optional<std::string> rule;
    std::vector<std::string> chosen;
  };
  // An empty chosen list means that the rule matched but no option label was in the request:
  // Eieruhr finds timer without telling which kind. The request about planning a week has nine
  // words, so it is over the limit whatever its words are.
  const Case cases[] = {
      {"a pomodoro timer app", "en", "timer", {"kind.pomodoro"}},
      // "memory game" scores 2 against the 1 of "timer".
      {"a memory game timer", "en", "game", {}},
      {"I want a tool to plan my week please", "en", std::nullopt, {}},
      {"?! ... --", "en", std::nullopt, {}},
      {"", "en", std::nullopt, {}},
      // Six words may match; a seventh word is one too many.
      {"please make me a countdown timer", "en", "timer", {"kind.countdown"}},
      {"please make me a nice countdown timer", "en", std::nullopt, {}},
      // An equal score keeps the earlier rule, and app stands last.
      {"a timer app", "en", "timer", {}},
      {"an app", "en", "app", {}},
      {"Pie chart of my spending", "en", "chart", {"kind.pie"}},
      {"let's play", "en", "game", {}},
      {"playing", "en", std::nullopt, {}},
      // German: "eieruhr" (timer) and "*uhr" (clock) tie, timer is earlier;
      // English patterns work in every language.
      {"Eieruhr", "de", "timer", {}},
      {"stopwatch bitte", "de", "timer", {}},
      {"Kurzzeittimer", "de-formal", "timer", {}},
      {"Taschenrechner", "de", "calculator", {}},
      {"Weltuhr", "de", "clock", {}},
      {"un cronómetro", "es", "timer", {"kind.stopwatch"}},
      {"une calculatrice", "fr_CA", "calculator", {}},
      {"een rekenmachine", "nl", "calculator", {}},
      {"um cronômetro", "pt-BR", "timer", {"kind.stopwatch"}},
  };
  for (const auto& c : cases) {
    const auto suggestion = coach_suggest(c.request, c.language);
    // Stops the test if only one side has a rule, so both can be dereferenced after the next line.
    ASSERT_EQ(suggestion.has_value(), c.rule.has_value()) << c.request;
    if (!suggestion) continue;
    EXPECT_EQ(suggestion->rule, *c.rule) << c.request;
    EXPECT_EQ(chosen_of(*suggestion), c.chosen) << c.request;
  }
}

TEST(CoachSuggest, QuestionsInThePersonsLanguage) {
  const auto suggestion = coach_suggest("a countdown", "en");
  ASSERT_TRUE(suggestion);
  const Question& kind = suggestion->questions.at(0);
  EXPECT_EQ(kind.text, "What kind of timer?");
  EXPECT_FALSE(kind.multi);
  // Full equality covers the chosen flag too: it is true because the request contains the label
  // Countdown.
  EXPECT_EQ(kind.options.at(1),
            (Choice{"countdown", "Countdown", "Make it a countdown from a time I set.", true}));
  const Question& alert = suggestion->questions.at(1);
  // Either answer is enough to lead to the alert question; a stopwatch is in neither entry, as it
  // has no time to run out.
  EXPECT_EQ(alert.after, (std::vector<std::string>{"kind.pomodoro", "kind.countdown"}));
  EXPECT_EQ(alert.options.at(0).adds, "Play a sound when time is up.");
  EXPECT_TRUE(suggestion->questions.at(2).multi);
  EXPECT_EQ(suggestion->questions.at(2).text, "Anything else?");

  const auto german = coach_suggest("Eieruhr", "de");
  ASSERT_TRUE(german);
  // Asks only that the text is not the English one, so the German wording can change freely.
  EXPECT_NE(german->questions.at(0).text, "What kind of timer?");
}

TEST(LabelInRequest, WholeWordsOrLongWordBeginnings) {
  struct Case {
    std::string request;
    std::string label;
    bool chosen;
  };
  // A request word may run on past a long label word, so countdowns meets Countdown, but three
  // letters are too few for that: pies does not meet Pie. A label of several words needs them all,
  // side by side and in order. A label without a word is never chosen.
  const Case cases[] = {
      {"a countdown", "Countdown", true},
      {"two countdowns", "Countdown", true},
      {"a pie chart", "Pie", true},
      {"a piechart", "Pie", false},
      {"pies", "Pie", false},
      {"a tip", "Tip", true},
      {"tips", "Tip", false},
      {"with due dates", "Due dates", true},
      {"dates due", "Due dates", false},
      {"due", "Due dates", false},
      {"anything", "", false},
      {"anything", "?!", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(label_in_request(coach_words(c.request), c.label), c.chosen) << c.request << " / " << c.label;
}

TEST(CoachSuggestionForRule, NamedRuleWhateverThePatterns) {
  // Twelve words would be too many for matching by patterns. A rule given by name skips that
  // limit, yet the request is still searched for labels, which is how week gets chosen.
  const auto long_request = "I would like something nice to help me through my busy week";
  const auto named = coach_suggestion_for_rule("planner", long_request, "en");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->rule, "planner");
  EXPECT_EQ(chosen_of(*named), (std::vector<std::string>{"view.week"}));
  EXPECT_FALSE(coach_suggestion_for_rule("spaceship", "a timer", "en"));

  // The order of the given list decides, not that of the rules: clock wins although timer comes
  // earlier in the file. Unknown names are passed over.
  EXPECT_EQ(first_coach_rule({"spaceship", "clock", "timer"}, "x", "en"), "clock");
  EXPECT_EQ(first_coach_rule({"spaceship"}, "x", "en"), std::nullopt);
  EXPECT_EQ(first_coach_rule({}, "x", "en"), std::nullopt);
}

TEST(CoachClarifySuggestion, MeaningFirstThenEachRulesQuestionsBehindIt) {
  // spaceship is unknown and app is left out, so two of the four names remain as meanings.
  const auto merged =
      coach_clarify_suggestion({"timer", "spaceship", "clock", "app"}, "a pomodoro clock", "en");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->rule, "clarify");

  struct Expected {
    std::string id;
    std::vector<std::string> after;
  };
  // Ids get their rule in front, so the two kind questions stay distinct. A question with no
  // condition of its own now waits for its rule to be picked, while timer.alert keeps its own
  // conditions with the prefix added; those already depend on timer.kind, which waits for
  // meaning.timer.
  const Expected expected[] = {
      {"meaning", {}},
      {"timer.kind", {"meaning.timer"}},
      {"timer.alert", {"timer.kind.pomodoro", "timer.kind.countdown"}},
      {"timer.extras", {"meaning.timer"}},
      {"clock.kind", {"meaning.clock"}},
      {"clock.extras", {"meaning.clock"}},
  };
  ASSERT_EQ(merged->questions.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(merged->questions[i].id, expected[i].id);
    EXPECT_EQ(merged->questions[i].after, expected[i].after) << expected[i].id;
  }
  const Question& meaning = merged->questions[0];
  EXPECT_EQ(meaning.text, "What do you mean?");
  EXPECT_FALSE(meaning.multi);
  ASSERT_EQ(meaning.options.size(), 2u);
  EXPECT_EQ(meaning.options[0].id, "timer");
  EXPECT_EQ(meaning.options[0].label, "Timer");
  EXPECT_FALSE(meaning.options[0].chosen);
  EXPECT_EQ(meaning.options[1].id, "clock");
  EXPECT_TRUE(meaning.options[1].chosen);
  // Choices are made per question: pomodoro is chosen under timer even though the request points
  // to clock as the meaning.
  EXPECT_EQ(chosen_of(*merged), (std::vector<std::string>{"meaning.clock", "timer.kind.pomodoro"}));

  // Fewer than two different usable rules leave nothing to ask: app is left out, and a repeated
  // timer counts once.
  EXPECT_FALSE(coach_clarify_suggestion({"app", "timer"}, "a timer", "en"));
  EXPECT_FALSE(coach_clarify_suggestion({"timer", "timer"}, "a timer", "en"));
  EXPECT_FALSE(coach_clarify_suggestion({}, "a timer", "en"));
}

}  // namespace doskel::core
