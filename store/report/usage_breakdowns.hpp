// The breakdowns of the usage report computed from the recorded turns: by
// model, by system prompt, the tools first turns left unused, and the
// model's requests for more tools.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "store/report/usage_rows.hpp"

namespace doskel::store {

// Each size above 0 in whole KiB, rounded down.
std::vector<std::int64_t> app_sizes_kb(const std::vector<const TurnStatRow*>& rows);

// The rows are in report order: newest turn first.
nlohmann::json usage_by_model(const std::vector<TurnStatRow>& rows);
nlohmann::json usage_by_system_prompt(const std::vector<TurnStatRow>& rows);
nlohmann::json first_turn_tools(const std::vector<TurnStatRow>& rows);
nlohmann::json tool_request_summary(const std::vector<TurnStatRow>& rows);

}  // namespace doskel::store
