// Delivering the person's answers to the questions a turn waits on. Each
// answer finds its question by request id in the map of its own kind and is
// delivered at most once; an id that is not pending there changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.hpp"

namespace doskel::app {

void resolve_approval_body(AppState& state, const std::string& id, ApprovalDecision decision);
// No app id: the person picked none of the apps.
void resolve_choice_body(AppState& state, const std::string& id, std::optional<std::int64_t> app_id);
void resolve_tool_review_body(AppState& state, const std::string& id, std::vector<std::string> on);
void resolve_part_review_body(AppState& state, const std::string& id, std::vector<std::uint64_t> on);

}  // namespace doskel::app
