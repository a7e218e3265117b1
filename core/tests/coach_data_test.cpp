/*
 * Checks the coach's data files in two stages: load_coach_data rejects files of the wrong shape,
 * and coach_data_problems finds gaps and contradictions in data that did load. Loading takes a
 * lookup from file name to text, so the tests can swap one built-in file for a broken copy or
 * supply a small set of their own. The last test carries such a set through to coach_suggest, to
 * show from which language each text comes.
 */
#include "core/coach/coach_data.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/coach/coach_files.hpp"
#include "core/coach/coach_match.hpp"
#include "core/coach/coach_text.hpp"

namespace doskel::core {

namespace {

// What the built-in files must hold beyond loading: every text the rules
// imply in every full language file, pt-br only rewording pt, an English
// definition for every rule, no table for a rule that does not exist.
// Each problem names its file.
std::vector<std::string> coach_data_problems(const CoachData& data) {
  std::vector<std::string> problems;
  // Filled while walking the rules and needed again below, where each language table must carry
  // the id of one of them.
  std::set<std::string> rule_ids;
  for (const auto& rule : data.rules.rules) {
    if (!rule_ids.insert(rule.id).second) problems.push_back("coach/rules.toml: rule " + rule.id + " twice");
    std::set<std::string> question_ids;
    for (const auto& question : rule.questions) {
      if (!question_ids.insert(question.id).second)
        problems.push_back("coach/rules.toml: " + rule.id + "." + question.id + " twice");
      for (const auto& after : question.after) {
        // An after entry has the form question.option, such as kind.countdown, and must name an
        // option of a question in the same rule. An entry without a dot stays unknown and is
        // reported.
        const auto dot = after.find('.');
        const auto* asked = dot == std::string::npos ? nullptr : &after;
        bool known = false;
        for (const auto& other : rule.questions)
          for (const auto& option : other.options)
            if (asked && other.id + "." + option == after) known = true;
        if (!known)
          problems.push_back("coach/rules.toml: " + rule.id + "." + question.id + " after " + after);
      }
    }
  }
  const auto has = [](const LanguageTexts& language, const std::string& table, const std::string& key) {
    const auto found = language.find(table);
    return found != language.end() && found->second.texts.contains(key);
  };
  for (const auto& [code, language] : data.languages) {
    const std::string file = "coach/" + code + ".toml";
    for (const auto& [table, texts] : language) {
      // clarify is the one table that belongs to no rule; it holds the text of the question that
      // asks which rule was meant.
      if (table != "clarify" && !rule_ids.contains(table)) problems.push_back(file + ": table " + table);
      for (const auto& parts : texts.pattern_parts) {
        // A pattern made of gaps alone can never match a request, so it would be dead weight in
        // the file.
        const bool has_word = std::any_of(
            parts.begin(), parts.end(), [](const PatternPart& p) { return p.kind != PatternPartKind::gap; });
        if (!has_word) problems.push_back(file + ": " + table + " has a pattern without a word");
      }
    }
    // pt-br holds only what differs from pt, so missing keys are fine here, while patterns of its
    // own or a key unknown to pt are problems. The continue skips the completeness check meant for
    // full languages.
    if (code == "pt-br") {
      // at throws when pt was not loaded, so this check relies on pt being among the languages.
      const auto& pt = data.languages.at("pt");
      for (const auto& [table, texts] : language) {
        if (texts.patterns) problems.push_back(file + ": " + table + ".patterns");
        for (const auto& [key, text] : texts.texts)
          if (!has(pt, table, key)) problems.push_back(file + ": " + table + "." + key + " is not in pt");
      }
      continue;
    }
    std::vector<std::string> keys{"clarify.meaning"};
    for (const auto& rule : data.rules.rules) {
      std::vector<std::string> rule_keys;
      // app needs no meaning texts, as it is never offered as a choice when several rules are
      // merged into one question.
      if (rule.id != "app") rule_keys = {"meaning", "meaning.adds"};
      for (const auto& question : rule.questions) {
        // A question kind with the option pomodoro asks for three keys: kind, kind.pomodoro and
        // kind.pomodoro.adds.
        rule_keys.push_back(question.id);
        for (const auto& option : question.options) {
          rule_keys.push_back(question.id + "." + option);
          rule_keys.push_back(question.id + "." + option + ".adds");
        }
      }
      for (const auto& key : rule_keys)
        if (!has(language, rule.id, key))
          problems.push_back(file + ": " + rule.id + "." + key + " is missing");
      if (code == "en" && !has(language, rule.id, "definition"))
        problems.push_back(file + ": " + rule.id + ".definition is missing");
      if (code != "en" && has(language, rule.id, "definition"))
        problems.push_back(file + ": " + rule.id + ".definition belongs in en only");
    }
    if (!has(language, "clarify", "meaning")) problems.push_back(file + ": clarify.meaning is missing");
  }
  return problems;
}

// The built-in files with one file's text replaced.
CoachFileLookup with_file(std::string name, std::string text) {
  // The lambda owns both strings, and the view it returns points into its own text, so that view
  // must not outlive the lookup.
  return [name = std::move(name),
          text = std::move(text)](std::string_view wanted) -> std::optional<std::string_view> {
    if (wanted == name) return std::string_view(text);
    return coach_file(wanted);
  };
}

// The result is dereferenced without a check, so name must be one of the built-in files.
std::string shipped(std::string_view name) { return std::string(*coach_file(name)); }

// Changes the first occurrence only. An empty from is found at position 0, so to is put in front
// of the whole text. When from is absent the test is marked as failed and the text comes back
// unchanged, which shows that a case no longer fits the file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(CoachData, BuiltInFilesAreCompleteAndConsistent) {
  const CoachData& data = coach_data();
  // These totals are pinned, so adding or removing a rule or question means changing them here as
  // well.
  EXPECT_EQ(data.rules.max_words, 6u);
  EXPECT_EQ(data.rules.rules.size(), 37u);
  std::size_t questions = 0;
  for (const auto& rule : data.rules.rules) questions += rule.questions.size();
  EXPECT_EQ(questions, 76u);
  // The order of the rules counts, since an equal score goes to the earlier one; app has to stand
  // last so that it gives way to the others.
  EXPECT_EQ(data.rules.rules.front().id, "timer");
  EXPECT_EQ(data.rules.rules.back().id, "app");
  EXPECT_EQ(data.languages.size(), kCoachLanguages.size());
  for (const auto& problem : coach_data_problems(data)) ADD_FAILURE() << problem;

  const std::vector<std::string> en{"en"};
  for (const auto& rule : data.rules.rules)
    for (const auto& question : rule.questions)
      if (question.id == "extras") {
        EXPECT_EQ(coach_text(en, rule.id, "extras"), "Anything else?") << rule.id;
      }
}

TEST(CoachData, BrokenCopiesFailNamingTheirFile) {
  struct Case {
    std::string file;
    std::string from;
    std::string to;
    std::string error;
  };
  // Each replacement must break just the intended thing. In fr.toml the added x = [ takes over the
  // rest of the old list, so the file still parses and the type of patterns is what fails. The
  // stray line for pt-br.toml goes to the very top, because after a table header it would belong
  // to that table.
  const Case cases[] = {
      {"rules.toml", "max_words = 6", "max_words = \"6\"",
       "coach/rules.toml: max_words is not an unsigned integer"},
      {"rules.toml", "max_words = 6", "", "coach/rules.toml: max_words is missing"},
      {"rules.toml", "options = [\"pomodoro\", \"countdown\", \"stopwatch\"]", "",
       "coach/rules.toml: rule timer, question kind: options is missing"},
      {"rules.toml", "multi = true", "multi = 1",
       "coach/rules.toml: rule timer, question extras: multi is not"},
      {"rules.toml", "id = \"todo\"", "id = \"todo\"\nid = \"todo\"", "coach/rules.toml: "},
      {"de.toml", "[timer]", "[timer]\nzahl = 3", "coach/de.toml: timer: zahl is not a text"},
      {"de.toml", "[timer]", "[timer]\nkind = 3", "coach/de.toml: "},
      {"fr.toml", "patterns = [\"minuteur\",", "patterns = \"minuteur\"\nx = [",
       "coach/fr.toml: timer: patterns is not a list"},
      {"nl.toml", "[timer]", "[timer]\nkind.extra = \"x\"", "coach/nl.toml: "},
      {"pt-br.toml", "", "stray = 1\n", "coach/pt-br.toml: stray is not a table"},
  };
  for (const auto& c : cases) {
    const auto loaded = load_coach_data(with_file(c.file, replaced(shipped(c.file), c.from, c.to)));
    ASSERT_FALSE(loaded) << c.file << ": " << c.to;
    // Only the beginning is compared, so cases whose expected text ends after the file name leave
    // the rest of the message open.
    EXPECT_TRUE(loaded.error().message.starts_with(c.error)) << loaded.error().message;
  }
  // Missing texts load, but the data check names them.
  const auto missing =
      load_coach_data(with_file("es.toml", replaced(shipped("es.toml"), "[timer]", "[reloj]")));
  ASSERT_TRUE(missing);
  // Renaming one table gives two kinds of problems: reloj matches no rule, and the texts of timer
  // are gone.
  const auto problems = coach_data_problems(*missing);
  EXPECT_NE(std::find(problems.begin(), problems.end(), "coach/es.toml: table reloj"), problems.end());
  EXPECT_NE(std::find(problems.begin(), problems.end(), "coach/es.toml: timer.kind is missing"),
            problems.end());
}

TEST(CoachData, RegionalTextsFallBackKeyByKey) {
  // The rule's own limit of 1 differs from the general 6, so that the last two checks can tell
  // which one applies.
  const std::string rules = R"(max_words = 6
[[rule]]
id = "timer"
max_words = 1
[[rule.question]]
id = "kind"
options = ["pomodoro", "countdown", "stopwatch"]
)";
  // The three option labels are spread over three files: Pomodoro only in en, Contagem in pt, and
  // Cronômetro in pt-br, where it overrides the spelling in pt. The empty files load as languages
  // without texts.
  const std::map<std::string, std::string> files = {
      {"rules.toml", rules},
      {"en.toml",
       "[timer]\npatterns = [\"timer\"]\nkind = \"What kind?\"\n\"kind.pomodoro\" = \"Pomodoro\"\n"
       "\"kind.countdown\" = \"Countdown\"\n\"kind.stopwatch\" = \"Stopwatch\"\n"},
      {"pt.toml",
       "[timer]\npatterns = [\"cronometro\"]\nkind = \"Que tipo?\"\n\"kind.countdown\" = \"Contagem\"\n"
       "\"kind.stopwatch\" = \"Cronómetro\"\n"},
      {"pt-br.toml", "[timer]\n\"kind.stopwatch\" = \"Cronômetro\"\n"},
      {"de.toml", ""},
      {"es.toml", ""},
      {"fr.toml", ""},
      {"nl.toml", ""},
  };
  // The returned views point into the strings of files, which lives until the end of the test.
  const auto data = load_coach_data([&](std::string_view name) -> std::optional<std::string_view> {
    const auto found = files.find(std::string(name));
    if (found == files.end()) return std::nullopt;
    return std::string_view(found->second);
  });
  ASSERT_TRUE(data) << data.error().message;

  // The pattern comes from pt, as pt-br has none. Accents are folded on both sides, so cronómetro
  // meets the pattern cronometro and also chooses the option labelled Cronômetro.
  const auto suggestion = coach_suggest(*data, "cronómetro", "pt-BR");
  ASSERT_TRUE(suggestion);
  const Question& kind = suggestion->questions.at(0);
  EXPECT_EQ(kind.text, "Que tipo?");
  EXPECT_EQ(kind.options.at(0).label, "Pomodoro");
  EXPECT_EQ(kind.options.at(1).label, "Contagem");
  EXPECT_EQ(kind.options.at(2).label, "Cronômetro");
  EXPECT_TRUE(kind.options.at(2).chosen);
  // A missing text shows as its key.
  EXPECT_EQ(kind.options.at(0).adds, "kind.pomodoro.adds");
  // English patterns work too; the rule's own word limit replaces the file's.
  EXPECT_TRUE(coach_suggest(*data, "timer", "pt-br"));
  EXPECT_FALSE(coach_suggest(*data, "a timer", "pt-br"));
}

}  // namespace doskel::core
