// The request with the sentences of the picked choices added: what the
// question strip puts into the message box after each pick.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/coach/suggestion.hpp"

namespace doskel::core {

// [question id, choice id], in the order the person picked them.
using CoachPick = std::pair<std::string, std::string>;

// The trimmed request, then "." when it ends in a letter or digit, one space
// and the added sentences. Picks naming unknown questions or choices, or
// questions not asked, add nothing.
std::string coach_compose(std::string_view request, const Suggestion& suggestion,
                          const std::vector<CoachPick>& picks);

// A suggestion as the front end sends it back; every field of it, its
// questions and choices must be present. The error names what is wrong.
Result<Suggestion> read_suggestion(const nlohmann::json& value);

// Pairs of exactly two strings.
Result<std::vector<CoachPick>> read_picks(const nlohmann::json& value);

}  // namespace doskel::core
