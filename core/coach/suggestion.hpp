// The coach's answer for a short first request: the questions of a rule,
// each with its choices, in the person's language. Its JSON form keeps the
// fields in the order declared here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace doskel::core {

struct Choice {
  std::string id;
  std::string label;
  std::string adds;     // the sentence picking it adds to the request
  bool chosen = false;  // its label already stands in the request
  bool operator==(const Choice&) const = default;
};

struct Question {
  std::string id;
  std::string text;
  bool multi = false;
  std::vector<std::string> after;  // asked only once one of these "question.option" is picked
  std::vector<Choice> options;
  bool operator==(const Question&) const = default;
};

struct Suggestion {
  std::string rule;  // "clarify" when several rules are offered at once
  std::vector<Question> questions;
  bool operator==(const Suggestion&) const = default;
};

void to_json(nlohmann::ordered_json& out, const Choice& choice);
void to_json(nlohmann::ordered_json& out, const Question& question);
void to_json(nlohmann::ordered_json& out, const Suggestion& suggestion);

// No suggestion is JSON null.
nlohmann::ordered_json suggestion_json(const std::optional<Suggestion>& suggestion);

}  // namespace doskel::core
