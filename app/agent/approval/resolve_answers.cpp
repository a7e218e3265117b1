#include "app/agent/approval/resolve_answers.hpp"

#include <nlohmann/json.hpp>

namespace doskel::app {

// An answer whose asker stopped waiting is dropped by the map: its slot is
// closed and nobody reads it, so these never fail.

void resolve_approval_body(AppState& state, const std::string& id, ApprovalDecision decision) {
  state.approvals.pending.answer(id, decision);
}

void resolve_choice_body(AppState& state, const std::string& id, std::optional<std::int64_t> app_id) {
  state.choices.answer(id, app_id ? nlohmann::json(*app_id) : nlohmann::json(nullptr));
}

void resolve_tool_review_body(AppState& state, const std::string& id, std::vector<std::string> on) {
  state.tool_reviews.answer(id, nlohmann::json(std::move(on)));
}

void resolve_part_review_body(AppState& state, const std::string& id, std::vector<std::uint64_t> on) {
  state.part_reviews.answer(id, nlohmann::json(std::move(on)));
}

}  // namespace doskel::app
