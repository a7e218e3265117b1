#include "app/agent/approval/connector_approval.hpp"

#include <memory>

#include "app/connectors/connector_settings.hpp"
#include "core/connectors/registry.hpp"

namespace doskel::app {
using core::connectors::find_connector;

namespace {

// A change a page asks of the app library; with the library read only the
// call changes nothing (it is refused), so there is nothing to ask.
bool page_changes_library(const sysop::ConnectorCall& call, const core::connectors::ConnectorValues& values) {
  if (call.connector != "apps" || call.access == core::connectors::ToolAccess::Read) return false;
  const auto access = values.find("access");
  return access == values.end() || access->second != "Read only";
}

}  // namespace

ApprovalOptions connector_approval_options(AppState& state,
                                           const core::connectors::ConnectorRegistry& registry,
                                           bool from_page) {
  ApprovalOptions options;
  const auto* reg = &registry;
  options.allowed_without_asking = [&state, reg, from_page](const sysop::ConnectorCall& call) {
    const auto connector = find_connector(*reg, call.connector);
    if (!connector) return false;
    const auto states = cached_connector_states(state);
    if (!states) return false;
    const auto values = reg->load_connector_values(*states, *connector);
    if (!values) return false;
    if (from_page && page_changes_library(call, *values)) return false;
    return connector->allowed_without_asking(*values, call.tool, call.access, call.args);
  };
  options.lookups.connector_name = [reg](const std::string& id) -> std::optional<std::string> {
    const auto connector = find_connector(*reg, id);
    if (!connector) return std::nullopt;
    return connector->connector_name();
  };
  options.lookups.describe_call = [reg](const sysop::ConnectorCall& call) -> std::optional<std::string> {
    const auto connector = find_connector(*reg, call.connector);
    if (!connector) return std::nullopt;
    return connector->describe_call(call.tool, call.args);
  };
  return options;
}

}  // namespace doskel::app
