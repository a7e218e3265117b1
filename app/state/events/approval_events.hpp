// The approval cards' events, one function per payload; frontend/src/lib/
// events.ts declares the same payloads. They name their task themselves and
// go to every view: a card shows whichever task is in front.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace doskel::app {

struct ApprovalCard {
  std::string id;
  std::uint64_t task = 0;
  bool from_page = false;  // a generated page asked, not the assistant
  std::string title;
  std::string detail;
  std::string session_label;  // empty: the card offers no session choice
};

// "approval://request" {id, task, origin: "widget" | "agent", title, detail,
// session_label}.
Result<void> emit_approval_request(const ApprovalCard& card);

// "approval://clear" {ids}: these cards were answered or dropped elsewhere.
Result<void> emit_approval_clear(const std::vector<std::string>& ids);

}  // namespace doskel::app
