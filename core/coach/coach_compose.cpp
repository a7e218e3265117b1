/*
 * Extends a request with the sentences of the picked choices, and reads suggestions and picks from
 * JSON. coach_compose walks the questions once in their own order and checks each `after` list
 * against what is selected so far, so a question has to stand behind the ones it depends on. The
 * readers build nested values from the outside in and return the first error, with its place in
 * words.
 */
#include "core/coach/coach_compose.hpp"

#include <algorithm>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::core {
namespace {

// Both pointers borrow from the suggestion given to coach_compose and must not outlive that call.
struct Selected {
  const Question* question;
  const Choice* choice;
};

// An `after` entry joins both ids with a dot: question "size" with choice "big" matches
// "size.big".
bool picked(const std::vector<Selected>& selected, const std::string& entry) {
  return std::any_of(selected.begin(), selected.end(),
                     [&](const Selected& s) { return s.question->id + "." + s.choice->id == entry; });
}

// Null for an unknown id, which lets coach_compose pass over such a pick.
const Choice* find_choice(const Question& question, const std::string& id) {
  for (const auto& choice : question.options)
    if (choice.id == id) return &choice;
  return nullptr;
}

// Decodes first because the last byte of a word such as "café" is only a piece of its last letter.
bool ends_in_letter_or_digit(std::string_view text) {
  const std::u32string chars = utf8_decode_lossy(text);
  return !chars.empty() && is_unicode_alphanumeric(chars.back());
}

// Any type other than string or bool is checked as an array, so callers ask for a JSON value to
// get a list. Another scalar type would need its own branch here.
template <typename T>
Result<T> field(const nlohmann::json& object, const char* key, const std::string& where) {
  const auto found = object.find(key);
  if (found == object.end()) return fail(where + ": `" + key + "` is missing");
  if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) return fail(where + ": `" + key + "` must be a string");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return fail(where + ": `" + key + "` must be a boolean");
  } else {
    if (!found->is_array()) return fail(where + ": `" + key + "` must be an array");
  }
  return found->get<T>();
}

Result<Choice> read_choice(const nlohmann::json& value, const std::string& where) {
  if (!value.is_object()) return fail(where + " must be an object");
  TRY(id, field<std::string>(value, "id", where));
  TRY(label, field<std::string>(value, "label", where));
  TRY(adds, field<std::string>(value, "adds", where));
  TRY(chosen, field<bool>(value, "chosen", where));
  return Choice{std::move(id), std::move(label), std::move(adds), chosen};
}

Result<Question> read_question(const nlohmann::json& value, const std::string& where) {
  if (!value.is_object()) return fail(where + " must be an object");
  TRY(id, field<std::string>(value, "id", where));
  TRY(text, field<std::string>(value, "text", where));
  TRY(multi, field<bool>(value, "multi", where));
  TRY(after, field<nlohmann::json>(value, "after", where));
  Question question{std::move(id), std::move(text), multi, {}, {}};
  for (const auto& entry : after) {
    if (!entry.is_string()) return fail(where + ": `after` must hold strings");
    question.after.push_back(entry.get<std::string>());
  }
  TRY(options, field<nlohmann::json>(value, "options", where));
  for (std::size_t i = 0; i < options.size(); ++i) {
    // Places count from 1, giving messages such as "question 2 choice 1: `id` is missing".
    TRY(choice, read_choice(options[i], where + " choice " + std::to_string(i + 1)));
    question.options.push_back(std::move(choice));
  }
  return question;
}

}  // namespace

std::string coach_compose(std::string_view request, const Suggestion& suggestion,
                          const std::vector<CoachPick>& picks) {
  std::vector<Selected> selected;
  for (const auto& question : suggestion.questions) {
    // One match in `after` is enough, and an empty list means the question is always asked. A
    // skipped question selects nothing, so questions that depend only on it are skipped too.
    if (!question.after.empty() &&
        std::none_of(question.after.begin(), question.after.end(),
                     [&](const std::string& entry) { return picked(selected, entry); }))
      continue;
    // Looping over the options gives the sentences in option order, whatever the order of the
    // picks, and adds a choice picked twice only once.
    if (question.multi) {
      for (const auto& choice : question.options)
        if (std::any_of(picks.begin(), picks.end(),
                        [&](const CoachPick& p) { return p.first == question.id && p.second == choice.id; }))
          selected.push_back({&question, &choice});
      continue;
    }
    // The first pick that names a known choice wins. With picks "huge" (unknown), "big" and
    // "small" for one question, "big" is taken.
    for (const auto& [question_id, choice_id] : picks) {
      if (question_id != question.id) continue;
      if (const Choice* choice = find_choice(question, choice_id)) {
        selected.push_back({&question, choice});
        break;
      }
    }
  }
  std::string out(trim_unicode_space(request));
  // Without a selection the request gets no full stop.
  if (selected.empty()) return out;
  // "Build a timer" gains a full stop before the added sentences; "Build a timer!" stays as it is.
  if (ends_in_letter_or_digit(out)) out += '.';
  for (const auto& s : selected) {
    out += ' ';
    out += s.choice->adds;
  }
  return out;
}

Result<Suggestion> read_suggestion(const nlohmann::json& value) {
  if (!value.is_object()) return fail("the suggestion must be an object");
  TRY(rule, field<std::string>(value, "rule", "the suggestion"));
  TRY(questions, field<nlohmann::json>(value, "questions", "the suggestion"));
  Suggestion suggestion{std::move(rule), {}};
  for (std::size_t i = 0; i < questions.size(); ++i) {
    TRY(question, read_question(questions[i], "question " + std::to_string(i + 1)));
    suggestion.questions.push_back(std::move(question));
  }
  return suggestion;
}

Result<std::vector<CoachPick>> read_picks(const nlohmann::json& value) {
  if (!value.is_array()) return fail("the picks must be an array");
  std::vector<CoachPick> picks;
  for (const auto& pair : value) {
    // The size is tested before the elements are read, since indexing past the end of a constant
    // JSON array is undefined.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return fail("each pick must be an array of two strings");
    picks.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return picks;
}

}  // namespace doskel::core
