// The debug recorder's account of one coach match: what was matched, who
// decided (the coach's own rules or the prompt clarifier's view) and why,
// and what came of it.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/coach/suggestion.hpp"

namespace doskel::core {

// {request, from, why, rule (null without a suggestion), questions (a count)}.
nlohmann::ordered_json coach_event_value(std::string_view request, std::string_view from,
                                         std::string_view why, const std::optional<Suggestion>& suggestion);

// Hands the value above to the debug recorder as "coach".
void record_coach_event(std::string_view request, std::string_view from, std::string_view why,
                        const std::optional<Suggestion>& suggestion);

}  // namespace doskel::core
