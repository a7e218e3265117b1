// The one gate every checked operation passes before it runs: it answers at
// once where the person never needs to be asked or already said yes for the
// session, and otherwise shows an approval card and waits for the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "app/state/app_state.hpp"
#include "app/agent/tools/ops/approval_texts.hpp"
#include "app/agent/tools/sysop/sysop.hpp"

namespace doskel::app {

struct ApprovalOptions {
  // Stored files are looked up in the state's library when not given.
  sysop::ApprovalLookups lookups;
  // A connector's own judgement that a call needs no card.
  std::function<bool(const sysop::ConnectorCall&)> allowed_without_asking;
};

// True when the operation may run. Blocks the calling thread until the
// person answers; a dropped card (the task cancelled) or a stop request
// counts as a denial.
bool request_approval(AppState& state, std::uint64_t task, const sysop::Asker& asker, const sysop::SysOp& op,
                      const ApprovalOptions& options = {}, std::stop_token stop = {});

}  // namespace doskel::app
