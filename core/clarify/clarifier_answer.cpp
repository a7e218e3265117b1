/*
 * Turns the clarifier's JSON body into an Answer and looks answers up in it by question id and
 * type. Parsing goes from the body through the members of "answers" to their typed fields, and the
 * first failure ends it, so a caller gets either a whole Answer or one message. The `where` text
 * grows with the depth and gives that message its path.
 */
#include "core/clarify/clarifier_answer.hpp"

namespace doskel::core {
namespace {

std::unexpected<Error> wrong(const std::string& where, const char* expected) {
  return fail(where + ": " + expected + " was expected");
}

// Integers count as numbers too: a confidence of 1 reads as 1.0, while the string "1" fails.
Result<double> read_number(const nlohmann::json& value, const std::string& where) {
  if (!value.is_number()) return wrong(where, "a number");
  return value.get<double>();
}

Result<Typed> read_typed(const nlohmann::json& value, const std::string& where) {
  if (!value.is_object()) return wrong(where, "an object");
  const auto type = value.find("type");
  if (type == value.end()) return fail(where + ": the key \"type\" is missing");
  if (!type->is_string()) return wrong(where + ".type", "a string");
  Typed typed;
  const std::string& name = type->get_ref<const std::string&>();
  if (name == "choice") {
    typed.type = Typed::Type::Choice;
    const auto choice = value.find("choice");
    if (choice == value.end()) return fail(where + ": the key \"choice\" is missing");
    if (!choice->is_string()) return wrong(where + ".choice", "a string");
    typed.choice = choice->get<std::string>();
    // Confidence and probabilities may be absent, which leaves 0 and an empty map. When present
    // they must have the right type; a JSON null fails here rather than counting as absent.
    if (const auto confidence = value.find("confidence"); confidence != value.end()) {
      auto number = read_number(*confidence, where + ".confidence");
      if (!number) return std::unexpected(number.error());
      typed.confidence = *number;
    }
    if (const auto probabilities = value.find("probabilities"); probabilities != value.end()) {
      if (!probabilities->is_object()) return wrong(where + ".probabilities", "an object");
      for (const auto& [option, p] : probabilities->items()) {
        auto number = read_number(p, where + ".probabilities." + option);
        if (!number) return std::unexpected(number.error());
        typed.probabilities[option] = *number;
      }
    }
  } else if (name == "noul") {
    typed.type = Typed::Type::Noul;
    const auto noul = value.find("noul");
    if (noul == value.end()) return fail(where + ": the key \"noul\" is missing");
    auto number = read_number(*noul, where + ".noul");
    if (!number) return std::unexpected(number.error());
    typed.noul = *number;
  }
  // A type name other than the two above arrives here still marked Other, with its remaining keys
  // unread, so it does not fail the answer; the lookups below return null for it.
  return typed;
}

// The result points into the answer's own map, so it must not be used after the Answer is gone.
const Typed* typed_answer(const Answer& answer, const std::string& id, Typed::Type type) {
  const auto found = answer.answers.find(id);
  return found != answer.answers.end() && found->second.type == type ? &found->second : nullptr;
}

}  // namespace

Result<Answer> parse_clarifier_answer(const nlohmann::json& body) {
  if (!body.is_object()) return fail("the answer is not a JSON object");
  Answer answer;
  if (const auto model = body.find("model"); model != body.end()) {
    if (!model->is_string()) return wrong("model", "a string");
    answer.model = model->get<std::string>();
  }
  const auto answers = body.find("answers");
  if (answers == body.end()) return fail("the key \"answers\" is missing");
  if (!answers->is_object()) return wrong("answers", "an object");
  for (const auto& [id, value] : answers->items()) {
    auto typed = read_typed(value, "answers." + id);
    if (!typed) return std::unexpected(typed.error());
    answer.answers.emplace(id, std::move(*typed));
  }
  return answer;
}

const Typed* choice_answer(const Answer& answer, const std::string& id) {
  return typed_answer(answer, id, Typed::Type::Choice);
}

const Typed* noul_answer(const Answer& answer, const std::string& id) {
  return typed_answer(answer, id, Typed::Type::Noul);
}

}  // namespace doskel::core
