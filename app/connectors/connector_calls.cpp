/*
 * Reads the connectors' saved states, and with them either runs one connector's tool or lists the
 * registry's connectors as JSON. Both paths ask the registry for the values a connector needs, but
 * treat a failure differently: a call stops with the error, while the listing only marks the
 * connector as not ready.
 */
#include "app/connectors/connector_calls.hpp"

#include "app/library/app_library_tool.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

Result<std::vector<store::ConnectorState>> read_connector_states(AppState& state) {
  if (!state.store) return fail("The library is not open.");
  auto states = state.store->connector_states();
  if (!states)
    return fail("Could not read the connector settings from your library: " + states.error().message);
  return std::move(*states);
}

Result<nlohmann::ordered_json> call_connector_tool(AppState& state,
                                                   const core::connectors::ConnectorRegistry& registry,
                                                   const core::connectors::Connector& connector,
                                                   const std::string& tool, const nlohmann::json& args) {
  auto states = read_connector_states(state);
  if (!states) return std::unexpected(states.error());
  // Settled before the connector's id is looked at, so one without usable values reports that
  // error, whichever tool was asked for.
  auto values = registry.connector_values_for_use(*states, connector);
  if (!values) return std::unexpected(values.error());
  if (connector.connector_id() == "apps") return run_app_library_tool(state, tool, *values, args);
  // The other connectors' own calls are not part of this build.
  return fail("This operation is not available.");
}

Result<nlohmann::ordered_json> list_connectors_json(AppState& state,
                                                    const core::connectors::ConnectorRegistry& registry) {
  // No early return here: when the states cannot be read, the connectors and their tools are still
  // listed, each with `ready` false.
  const auto states = read_connector_states(state);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& connector : registry.all_connectors()) {
    nlohmann::ordered_json tools = nlohmann::ordered_json::array();
    for (const auto& tool : connector->tool_specs())
      tools.push_back(
          {{"name", tool.name}, {"description", tool.description}, {"schema", tool.input_schema}});
    // `states` is tested first, since it may be dereferenced only when it holds a value. The
    // connector's values are dropped again; only their presence counts.
    const bool ready = states && registry.connector_values_for_use(*states, *connector).has_value();
    list.push_back({{"id", connector->connector_id()},
                    {"name", connector->connector_name()},
                    {"ready", ready},
                    {"tools", std::move(tools)}});
  }
  return nlohmann::ordered_json{{"connectors", std::move(list)}};
}

}  // namespace doskel::app
