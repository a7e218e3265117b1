// The one road by which turns and pages run a connector's tool, and the list
// of connectors a page may ask for. The saved connector states come from the
// state's short-lived cache, which every change of the settings empties.
// Blocking; runs on a pool thread.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "store/store/records/connectors.hpp"

namespace doskel::app {

struct AppState;
class Runtime;

// Every connector's saved state (the cache's), or the text that says the
// library could not be read.
Result<std::vector<store::ConnectorState>> read_connector_states(AppState& state);

// Runs the tool when the connector may be used now; otherwise, or when the
// tool fails, the text for the model or the page. The connector's own call
// runs as a job of `runtime`'s blocking pool, the caller waiting (in place
// without a runtime), with this process's library as its place. `stop` (the
// turn's or the page's) reaches the connector, which then ends its wait.
Result<nlohmann::ordered_json> call_connector_tool(AppState& state,
                                                   const core::connectors::ConnectorRegistry& registry,
                                                   const core::connectors::Connector& connector,
                                                   const std::string& tool, const nlohmann::json& args,
                                                   Runtime* runtime = nullptr, std::stop_token stop = {});

// {"connectors": [{"id", "name", "ready", "tools": [{"name", "description", "schema"}]}]}
// in registry order, ready or not.
Result<nlohmann::ordered_json> list_connectors_json(AppState& state,
                                                    const core::connectors::ConnectorRegistry& registry);

}  // namespace doskel::app
