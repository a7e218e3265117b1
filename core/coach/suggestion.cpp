/*
 * Writes suggestions as JSON with keys in the order they are assigned. The overloads nest:
 * assigning the questions or options makes the library call the matching to_json for each element.
 */
#include "core/coach/suggestion.hpp"

namespace doskel::core {

void to_json(nlohmann::ordered_json& out, const Choice& choice) {
  out = nlohmann::ordered_json::object();
  out["id"] = choice.id;
  out["label"] = choice.label;
  out["adds"] = choice.adds;
  out["chosen"] = choice.chosen;
}

void to_json(nlohmann::ordered_json& out, const Question& question) {
  out = nlohmann::ordered_json::object();
  out["id"] = question.id;
  out["text"] = question.text;
  out["multi"] = question.multi;
  out["after"] = question.after;
  out["options"] = question.options;
}

void to_json(nlohmann::ordered_json& out, const Suggestion& suggestion) {
  out = nlohmann::ordered_json::object();
  out["rule"] = suggestion.rule;
  out["questions"] = suggestion.questions;
}

nlohmann::ordered_json suggestion_json(const std::optional<Suggestion>& suggestion) {
  // Absence is written as JSON null, not as an empty object.
  if (!suggestion) return nullptr;
  return *suggestion;
}

}  // namespace doskel::core
