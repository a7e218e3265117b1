/*
 * Scores the rules' patterns against the words of a request, picks a rule and builds its questions
 * with texts in the person's language. Requests and labels go through the same word splitting,
 * which is what makes them comparable. One function builds the questions for every entry point, so
 * an option is marked chosen by the same test whether its rule was scored, named or one of several
 * candidates. Clarifying joins the questions of several rules in one suggestion and rewrites their
 * ids so that they stay apart.
 */
#include "core/coach/coach_match.hpp"

#include <algorithm>

#include "core/coach/coach_text.hpp"
#include "core/coach/coach_words.hpp"

namespace doskel::core {

namespace {

bool label_word_meets(const std::string& label_word, const std::string& word) {
  if (word == label_word) return true;
  // Short labels (Pie, Tip, Day) begin too many words to count that way.
  return coach_word_length(label_word) >= 4 && word.starts_with(label_word);
}

// Null when the language is not loaded or has no table for the rule. The pointer leads into data
// and lives no longer than it.
const RuleTexts* rule_texts(const CoachData& data, std::string_view language, std::string_view rule) {
  const auto found = data.languages.find(language);
  if (found == data.languages.end()) return nullptr;
  const auto texts = found->second.find(rule);
  return texts == found->second.end() ? nullptr : &texts->second;
}

// The best score of the rule's patterns against the words: those of the
// first language that gives the rule patterns, then always the English ones,
// so English words work in every language.
std::size_t rule_score(const CoachData& data, const RuleDef& rule, const std::vector<std::string>& words,
                       const std::vector<std::string>& languages) {
  // Zero stands for no match: a pattern that matches has at least one part that is not a gap, so
  // it scores 1 or more.
  std::size_t best = 0;
  const auto consider = [&](const RuleTexts* texts) {
    if (!texts) return;
    for (const auto& parts : texts->pattern_parts) {
      const PatternScore score = pattern_parts_score(parts, words);
      if (score.matched && score.score > best) best = score.score;
    }
  };
  for (const auto& language : languages) {
    const RuleTexts* texts = rule_texts(data, language, rule.id);
    // A pattern list that is present but empty also ends the search, so a language can drop the
    // patterns of its base. English is skipped here because it is scored after the loop.
    if (texts && texts->patterns) {
      if (language != "en") consider(texts);
      break;
    }
  }
  consider(rule_texts(data, "en", rule.id));
  return best;
}

Suggestion suggestion_for(const CoachData& data, const RuleDef& rule, std::string_view request,
                          std::string_view language) {
  return {rule.id, coach_questions(data, rule, coach_words(request), coach_languages(language))};
}

}  // namespace

bool label_in_request(const std::vector<std::string>& words, std::string_view label) {
  const auto label_words = coach_words(label);
  // Without the empty check, a label with no words would count as found at the first start.
  if (label_words.empty() || label_words.size() > words.size()) return false;
  // Tries each start that leaves room for the whole label: five words and a two-word label give
  // starts 0 to 3.
  for (std::size_t start = 0; start + label_words.size() <= words.size(); ++start) {
    bool all = true;
    for (std::size_t i = 0; all && i < label_words.size(); ++i)
      all = label_word_meets(label_words[i], words[start + i]);
    if (all) return true;
  }
  return false;
}

std::vector<Question> coach_questions(const CoachData& data, const RuleDef& rule,
                                      const std::vector<std::string>& words,
                                      const std::vector<std::string>& languages) {
  std::vector<Question> questions;
  for (const auto& def : rule.questions) {
    Question question{def.id, coach_text(data, languages, rule.id, def.id), def.multi, def.after, {}};
    for (const auto& option : def.options) {
      // The rule's table holds all its texts: question "size" reads key "size", and its option
      // "big" reads "size.big" for the label and "size.big.adds" for the added text.
      const std::string key = def.id + "." + option;
      std::string label = coach_text(data, languages, rule.id, key);
      // Must come before the label is moved into the option below.
      const bool chosen = label_in_request(words, label);
      question.options.push_back(
          {option, std::move(label), coach_text(data, languages, rule.id, key + ".adds"), chosen});
    }
    questions.push_back(std::move(question));
  }
  return questions;
}

std::vector<Question> coach_questions(const RuleDef& rule, const std::vector<std::string>& words,
                                      const std::vector<std::string>& languages) {
  return coach_questions(coach_data(), rule, words, languages);
}

std::optional<Suggestion> coach_suggest(const CoachData& data, std::string_view request,
                                        std::string_view language) {
  const auto words = coach_words(request);
  if (words.empty()) return std::nullopt;
  const auto languages = coach_languages(language);
  const RuleDef* best = nullptr;
  std::size_t best_score = 0;
  for (const auto& rule : data.rules.rules) {
    // A rule's own limit replaces the general one, whether it is higher or lower. A request
    // exactly at the limit still counts.
    if (words.size() > rule.max_words.value_or(data.rules.max_words)) continue;
    const std::size_t score = rule_score(data, rule, words, languages);
    // The strict comparison keeps the earlier rule on a tie, and with a start of 0 it also keeps
    // out rules that matched nothing.
    if (score > best_score) {
      best = &rule;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  return Suggestion{best->id, coach_questions(data, *best, words, languages)};
}

std::optional<Suggestion> coach_suggest(std::string_view request, std::string_view language) {
  return coach_suggest(coach_data(), request, language);
}

std::optional<Suggestion> coach_suggestion_for_rule(std::string_view rule, std::string_view request,
                                                    std::string_view language) {
  const CoachData& data = coach_data();
  const RuleDef* found = find_coach_rule(data, rule);
  if (!found) return std::nullopt;
  return suggestion_for(data, *found, request, language);
}

std::optional<std::string> first_coach_rule(const std::vector<std::string>& candidates,
                                            std::string_view request, std::string_view language) {
  // A candidate gives a suggestion exactly when it names a rule, so the
  // questions need not be built to know.
  (void)request;
  (void)language;
  for (const auto& candidate : candidates)
    if (find_coach_rule(candidate)) return candidate;
  return std::nullopt;
}

std::optional<Suggestion> coach_clarify_suggestion(const std::vector<std::string>& candidates,
                                                   std::string_view request, std::string_view language) {
  const CoachData& data = coach_data();
  std::vector<const RuleDef*> kept;
  for (const auto& candidate : candidates) {
    if (candidate == "app") continue;
    // Unknown names are dropped here, so they do not count towards the two that are needed below.
    const RuleDef* rule = find_coach_rule(data, candidate);
    // A repeated candidate would repeat its question ids.
    if (rule && std::find(kept.begin(), kept.end(), rule) == kept.end()) kept.push_back(rule);
  }
  if (kept.size() < 2) return std::nullopt;
  const auto words = coach_words(request);
  const auto languages = coach_languages(language);

  Question meaning{"meaning", coach_text(data, languages, "clarify", "meaning"), false, {}, {}};
  for (const RuleDef* rule : kept) {
    std::string label = coach_text(data, languages, rule->id, "meaning");
    const bool chosen = label_in_request(words, label);
    meaning.options.push_back(
        {rule->id, std::move(label), coach_text(data, languages, rule->id, "meaning.adds"), chosen});
  }
  Suggestion suggestion{"clarify", {std::move(meaning)}};
  for (const RuleDef* rule : kept) {
    // Taken by value because the id and the conditions are rewritten before the question is moved
    // on.
    for (Question question : coach_questions(data, *rule, words, languages)) {
      // Two rules may use the same question id, so the rule id goes in front: question "length" of
      // rule "timer" becomes "timer.length".
      question.id = rule->id + "." + question.id;
      // A question without conditions waits for its rule to be picked, as in "meaning.timer". One
      // that has conditions keeps them, prefixed like the ids they refer to: "kind.short" becomes
      // "timer.kind.short".
      if (question.after.empty()) {
        question.after.push_back("meaning." + rule->id);
      } else {
        for (auto& entry : question.after) entry = rule->id + "." + entry;
      }
      suggestion.questions.push_back(std::move(question));
    }
  }
  return suggestion;
}

}  // namespace doskel::core
