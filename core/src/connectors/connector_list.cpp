#include "core/connectors/connector_list.hpp"

#include "base/text/utf8.hpp"
#include "core/library_tools/app_library_connector.hpp"

namespace doskel::core::connectors {
namespace {

// A later state of the same id replaces an earlier one.
const store::ConnectorState* find_state(std::span<const store::ConnectorState> states,
                                        const std::string& id) {
  const store::ConnectorState* found = nullptr;
  for (const auto& state : states)
    if (state.id == id) found = &state;
  return found;
}

std::optional<std::string> approval_problem(std::span<const store::ConnectorState> states,
                                            const Connector& connector) {
  const auto info = connector.plugin_info();
  if (!info) return std::nullopt;
  const store::ConnectorState* state = find_state(states, connector.connector_id());
  const std::string name = connector.connector_name();
  if (!state || !state->approval)
    return "The " + name +
           " connector has not been approved yet. Ask the user to review it with /connectors.";
  if (*state->approval != info->hash)
    return "The " + name +
           " connector has changed since it was approved. Ask the user to review it with /connectors.";
  return std::nullopt;
}

}  // namespace

ConnectorList::ConnectorList(std::vector<std::shared_ptr<const Connector>> connectors)
    : connectors_(std::move(connectors)) {}

Result<ConnectorValues> ConnectorList::connector_values_for_use(std::span<const store::ConnectorState> states,
                                                                const Connector& connector) const {
  if (auto problem = approval_problem(states, connector)) return fail(*problem);
  const std::string name = connector.connector_name();
  const store::ConnectorState* state = find_state(states, connector.connector_id());
  if (!state || !state->enabled)
    return fail("The " + name +
                " connector is not set up. Ask the user to type /connectors to configure it.");
  if (!*state->enabled)
    return fail("The " + name + " connector is turned off. Ask the user to turn it on with /connectors.");
  auto values = load_connector_values(states, connector);
  if (!values) return values;
  const std::vector<ConnectorField> fields = connector.settings_fields();
  const std::vector<std::string> missing = missing_required_labels(fields, *values);
  if (!missing.empty()) {
    std::string labels;
    for (const std::string& label : missing) labels += (labels.empty() ? "" : ", ") + label;
    return fail("The " + name + " connector is missing: " + labels +
                ". Ask the user to complete it with /connectors.");
  }
  return values;
}

Result<ConnectorValues> ConnectorList::load_connector_values(std::span<const store::ConnectorState> states,
                                                             const Connector& connector) const {
  ConnectorValues values;
  if (const store::ConnectorState* state = find_state(states, connector.connector_id()))
    for (const store::ConnectorValue& row : state->values)
      if (!row.secret) values[row.key] = row.value;
  for (const ConnectorField& field : connector.settings_fields())
    if (!field.default_value.empty() && !values.contains(field.key)) values[field.key] = field.default_value;
  return values;
}

std::vector<std::string> missing_required_labels(std::span<const ConnectorField> fields,
                                                 const ConnectorValues& values) {
  std::vector<std::string> labels;
  for (const ConnectorField& field : fields) {
    if (!field.required) continue;
    const auto value = values.find(field.key);
    if (value == values.end() || utf8_is_blank(value->second)) labels.push_back(field.label);
  }
  return labels;
}

const ConnectorRegistry& builtin_connectors() {
  static const ConnectorList list({std::make_shared<AppLibraryConnector>()});
  return list;
}

}  // namespace doskel::core::connectors
