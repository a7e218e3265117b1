// Choosing the coach's questions for a request: by the rules' patterns, for
// a rule named by the prompt clarifier, or for several candidate rules at
// once behind a first question that asks which of them is meant.
//
// Every operation loads the built-in coach on first use and cannot fail
// afterwards; the overloads taking a CoachData serve other data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coach/coach_data.hpp"
#include "core/coach/suggestion.hpp"

namespace doskel::core {

// Whether the label's words stand in a row among the request's words, a
// label word of four or more characters also meeting words that begin with
// it (Countdown meets countdowns, Pie only pie).
bool label_in_request(const std::vector<std::string>& words, std::string_view label);

// The rule's questions in the given languages, each choice marked chosen
// when its label stands in the request.
std::vector<Question> coach_questions(const CoachData& data, const RuleDef& rule,
                                      const std::vector<std::string>& words,
                                      const std::vector<std::string>& languages);
std::vector<Question> coach_questions(const RuleDef& rule, const std::vector<std::string>& words,
                                      const std::vector<std::string>& languages);

// The rule whose patterns match the request best, the earlier rule winning
// a tie; none for a request without words or longer than the rule's limit.
std::optional<Suggestion> coach_suggest(const CoachData& data, std::string_view request,
                                        std::string_view language);
std::optional<Suggestion> coach_suggest(std::string_view request, std::string_view language);

// The named rule's questions, whatever its patterns and word limit say; none
// for an unknown rule.
std::optional<Suggestion> coach_suggestion_for_rule(std::string_view rule, std::string_view request,
                                                    std::string_view language);

// The first candidate that names a rule.
std::optional<std::string> first_coach_rule(const std::vector<std::string>& candidates,
                                            std::string_view request, std::string_view language);

// For a request that could be several kinds of app: the question "meaning"
// with one choice per known candidate (app left out), then each candidate's
// questions, prefixed by its id and asked once its meaning is picked. None
// when fewer than two candidates remain.
std::optional<Suggestion> coach_clarify_suggestion(const std::vector<std::string>& candidates,
                                                   std::string_view request, std::string_view language);

}  // namespace doskel::core
