#include "app/agent/tools/exec/connector_calls.hpp"

#include "app/connectors/connector_settings.hpp"
#include "app/agent/tools/exec/tool_call_place.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/state/privacy/privacy_key_follow.hpp"
#include "app/state/app_state.hpp"
#include "app/agent/tools/exec/tool_executor.hpp"
#include "core/privacy/sql_params.hpp"

namespace doskel::app {

Result<std::vector<store::ConnectorState>> read_connector_states(AppState& state) {
  return cached_connector_states(state);
}

Result<nlohmann::ordered_json> call_connector_tool(AppState& state,
                                                   const core::connectors::ConnectorRegistry& registry,
                                                   const core::connectors::Connector& connector,
                                                   const std::string& tool, const nlohmann::json& args,
                                                   Runtime* runtime, std::stop_token stop) {
  auto states = read_connector_states(state);
  if (!states) return std::unexpected(states.error());
  auto values = registry.connector_values_for_use(*states, connector);
  if (!values) return std::unexpected(values.error());
  // Whatever the privacy mode: a placeholder the model saw in a result
  // reaches the database as the value it stands for.
  nlohmann::json call_args = args;
  if (core::connectors::is_sql_connector(connector)) {
    auto resolved = tools::run_blocking_job(runtime, [&state, &args]() -> Result<nlohmann::ordered_json> {
      auto rewritten = core::privacy::privacy_resolve_sql_params(
          privacy_access_for(state.vault, privacy_store_path()), args);
      if (!rewritten) return std::unexpected(rewritten.error());
      return nlohmann::ordered_json(std::move(*rewritten));
    });
    if (!resolved) return std::unexpected(resolved.error());
    call_args = nlohmann::json(std::move(*resolved));
  }
  // Held for the call, so a library closed meanwhile stays whole until it ends.
  const std::shared_ptr<store::Store> library = state.store;
  core::connectors::ToolCallPlace place = tool_call_place(state);
  place.library = library.get();
  place.stop = stop;
  return tools::run_blocking_job(runtime, [&connector, &tool, &values, &call_args, &place] {
    return connector.run_tool_call_in(place, tool, *values, call_args);
  });
}

Result<nlohmann::ordered_json> list_connectors_json(AppState& state,
                                                    const core::connectors::ConnectorRegistry& registry) {
  const auto states = read_connector_states(state);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& connector : registry.all_connectors()) {
    nlohmann::ordered_json tools = nlohmann::ordered_json::array();
    for (const auto& tool : connector->tool_specs())
      tools.push_back(
          {{"name", tool.name}, {"description", tool.description}, {"schema", tool.input_schema}});
    const bool ready = states && registry.connector_values_for_use(*states, *connector).has_value();
    list.push_back({{"id", connector->connector_id()},
                    {"name", connector->connector_name()},
                    {"ready", ready},
                    {"tools", std::move(tools)}});
  }
  return nlohmann::ordered_json{{"connectors", std::move(list)}};
}

}  // namespace doskel::app
