// The values the person entered on the connectors screen, checked field by
// field against the connector's form and merged into what is saved: an
// empty password keeps the saved secret, a new one passes the connector's
// own merge. Saving and testing share it. Blocking (the library, the
// vault); a pool thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::app {

struct AppState;

// Field key to the text entered; keys that are no field are ignored.
using EnteredValues = std::map<std::string, std::string>;

struct MergedValues {
  core::connectors::ConnectorValues values;
  // (key, is a secret) in the order to write them.
  std::vector<std::pair<std::string, bool>> keys_to_store;
};

// The merged values, or the first problem: "<label> must be a number.",
// "<label> must be on or off.", "<label>: choose one of <options>.", the
// connector's secret merge or check, "Fill in: <labels>.".
Result<MergedValues> merge_entered_values(AppState& state, const core::connectors::Connector& connector,
                                          const EnteredValues& entered);

// "Fill in: <labels>." when required fields are empty.
std::optional<std::string> fill_in_text(const std::vector<core::connectors::ConnectorField>& fields,
                                        const core::connectors::ConnectorValues& values);

}  // namespace doskel::app
