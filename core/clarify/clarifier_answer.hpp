// The prompt clarifier's answer body: the model that answered and, per
// question id, a typed answer. Unknown keys are ignored; a known key holding
// a value of the wrong JSON type makes the whole answer unreadable.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::core {

struct Typed {
  enum class Type { Choice, Noul, Other };
  Type type = Type::Other;
  // A choice: the picked option, how sure the service is of it (0 when it
  // does not say) and the probability of every option (empty when it does
  // not say).
  std::string choice;
  double confidence = 0;
  std::map<std::string, double> probabilities;
  // A yes/no statement: the probability that it is true.
  double noul = 0;
};

struct Answer {
  std::string model;  // empty when the service does not say
  std::map<std::string, Typed> answers;
};

// The reader's message on failure, such as "answers.kind.confidence: a
// number was expected".
Result<Answer> parse_clarifier_answer(const nlohmann::json& body);

// The answer to a question id when it is of the asked type; null for a
// missing answer, an Other answer or one of the other type.
const Typed* choice_answer(const Answer& answer, const std::string& id);
const Typed* noul_answer(const Answer& answer, const std::string& id);

}  // namespace doskel::core
