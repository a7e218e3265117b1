// What a turn tells the model about the connectors: each connector's state
// and guide for the environment section, the tools of the ready ones, and
// the person's list of tools turned off.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/connectors/connector.hpp"
#include "core/tools/offered_tool.hpp"
#include "store/store/records/connectors.hpp"
#include "store/store/store.hpp"

namespace doskel::core::prompts {

// One entry per connector in registry order, each line ending in "\n";
// empty only when the registry is. Problems of a connector become text.
std::string compose_connectors_section(const connectors::ConnectorRegistry& registry,
                                       std::span<const store::ConnectorState> states);

// The tools of every ready connector, in registry order; input streaming off.
std::vector<ToolSpec> collect_connector_tools(const connectors::ConnectorRegistry& registry,
                                              std::span<const store::ConnectorState> states);

// The tools the person turned off (meta value "model_tools_off"), sorted
// and without repeats. The first time, "run_command" is turned off and that
// default recorded in "model_tools_defaulted", so the person may turn it on
// again for good.
std::vector<std::string> read_model_tools_off(store::Store& store);

// The same over any reader and writer of the meta values, such as those of
// a library kept on the account server. A failed read counts as absent; a
// failed write is ignored.
using MetaRead = std::function<Result<std::optional<std::string>>(const std::string& key)>;
using MetaWrite = std::function<void(const std::string& key, const std::string& value)>;
std::vector<std::string> read_model_tools_off(const MetaRead& read, const MetaWrite& write);

}  // namespace doskel::core::prompts
