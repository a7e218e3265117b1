#include "app/state/events/approval_events.hpp"

#include <nlohmann/json.hpp>

#include "app/state/events/events.hpp"

namespace doskel::app {

Result<void> emit_approval_request(const ApprovalCard& card) {
  return emit_event("approval://request", {{"id", card.id},
                                           {"task", card.task},
                                           {"origin", card.from_page ? "widget" : "agent"},
                                           {"title", card.title},
                                           {"detail", card.detail},
                                           {"session_label", card.session_label}});
}

Result<void> emit_approval_clear(const std::vector<std::string>& ids) {
  return emit_event("approval://clear", nlohmann::json{{"ids", ids}});
}

}  // namespace doskel::app
