// The person's answer to an approval card as it comes over the wire: the
// text "once", "session" or "deny", or an object with exactly one of those
// keys whose value is null ({"deny": null}).
#pragma once

#include <nlohmann/json.hpp>

#include "app/dispatch/args.hpp"
#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {

// The decision, or the reason it cannot be read (an unknown value is named
// with the three that exist). The comparison is exact: case matters.
Result<ApprovalDecision> parse_approval_decision(const nlohmann::json& value);

namespace args_detail {
template <>
struct Reader<ApprovalDecision> {
  static Result<ApprovalDecision> read(const nlohmann::json& v) { return parse_approval_decision(v); }
};
}  // namespace args_detail

}  // namespace doskel::app
