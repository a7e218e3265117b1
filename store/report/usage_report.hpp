// The usage report over the owner's recorded turns, handed to the assistant
// as JSON so that it can draw a dashboard: how requests ended, how long
// builds, refinements and reopened apps took, the model's work and tokens,
// the breakdowns, activity by local day and hour, and library counts.
// Computed from rows alone; the library's reader supplies them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "store/report/usage_rows.hpp"

namespace doskel::store {

nlohmann::json usage_report(const UsageRows& rows, std::int64_t generated_at);

}  // namespace doskel::store
