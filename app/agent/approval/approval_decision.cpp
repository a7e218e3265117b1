#include "app/agent/approval/approval_decision.hpp"

#include <optional>
#include <string>

namespace doskel::app {
namespace {

std::optional<ApprovalDecision> decision_named(const std::string& name) {
  if (name == "once") return ApprovalDecision::Once;
  if (name == "session") return ApprovalDecision::Session;
  if (name == "deny") return ApprovalDecision::Deny;
  return std::nullopt;
}

Result<ApprovalDecision> named(const std::string& name) {
  if (auto decision = decision_named(name)) return *decision;
  return fail("unknown variant `" + name + "`, expected one of `once`, `session`, `deny`");
}

}  // namespace

Result<ApprovalDecision> parse_approval_decision(const nlohmann::json& value) {
  if (value.is_string()) return named(value.get<std::string>());
  if (value.is_object()) {
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    const auto only = value.begin();
    if (!only.value().is_null()) return fail(args_detail::wrong_type(only.value(), "unit"));
    return named(only.key());
  }
  return fail(args_detail::wrong_type(value, "string or map"));
}

}  // namespace doskel::app
