// The coach's knowledge: the rules with their questions, and per language
// the words that bring each rule up and every text a person reads. Loaded
// once per process from the built-in files and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/coach/coach_pattern.hpp"

namespace doskel::core {

struct QuestionDef {
  std::string id;
  std::vector<std::string> options;
  std::vector<std::string> after;  // "question.option" of the same rule
  bool multi = false;
};

struct RuleDef {
  std::string id;
  std::optional<std::uint64_t> max_words;
  std::vector<QuestionDef> questions;
};

struct RuleFile {
  std::uint64_t max_words = 0;
  std::vector<RuleDef> rules;  // in matching order
};

struct RuleTexts {
  std::optional<std::vector<std::string>> patterns;
  std::vector<std::vector<PatternPart>> pattern_parts;  // patterns, read once
  std::map<std::string, std::string, std::less<>> texts;
};

using LanguageTexts = std::map<std::string, RuleTexts, std::less<>>;

struct CoachData {
  RuleFile rules;
  std::map<std::string, LanguageTexts, std::less<>> languages;
};

// The languages with a file, in loading order.
inline constexpr std::array<std::string_view, 7> kCoachLanguages = {"en", "de", "es",   "fr",
                                                                    "nl", "pt", "pt-br"};

// Errors name the file: "coach/rules.toml: ...".
Result<RuleFile> parse_coach_rules(std::string_view text, std::string_view file_name);
Result<LanguageTexts> parse_coach_language(std::string_view text, std::string_view file_name);

// Reads "rules.toml" and every language file through `file`.
using CoachFileLookup = std::function<std::optional<std::string_view>(std::string_view name)>;
Result<CoachData> load_coach_data(const CoachFileLookup& file);

// The built-in coach, loaded on first use; the first caller loads and the
// others wait. A built-in file that does not load is a build fault: the
// process stops with the file's error on standard error.
const CoachData& coach_data();

const RuleDef* find_coach_rule(const CoachData& data, std::string_view id);
const RuleDef* find_coach_rule(std::string_view id);

}  // namespace doskel::core
