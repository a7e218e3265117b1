#include "app/agent/approval/connector_approval.hpp"

#include <memory>

#include "app/connectors/connector_settings.hpp"
#include "app/state/app_state.hpp"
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
                                           bool from_page, bool from_other_account) {
  ApprovalOptions options;
  const auto* reg = &registry;
  options.allowed_without_asking = [&state, reg, from_page,
                                    from_other_account](const sysop::ConnectorCall& call) {
    if (from_other_account) return false;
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

bool page_from_other_account(AppState& state, const std::string& page) {
  const auto app = state.pages.page_app(page);
  if (!app || !state.store) return false;
  const auto apps = state.store->apps_by_ids({*app});
  // A page whose app can't be looked up is treated as another account's.
  if (!apps) return true;
  for (const auto& summary : *apps)
    if (summary.id == *app) return summary.downloaded;
  return false;
}

}  // namespace doskel::app
