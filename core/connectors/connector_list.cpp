#include "core/connectors/connector_list.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "core/connectors/registry.hpp"

namespace doskel::core::connectors {

store::ConnectorState state_of(std::span<const store::ConnectorState> states, const std::string& id) {
  const store::ConnectorState* found = nullptr;
  for (const auto& state : states)
    if (state.id == id) found = &state;
  if (found) return *found;
  return store::ConnectorState{id, std::nullopt, {}, std::nullopt};
}

Result<OpenedValues> open_connector_values(const store::ConnectorState& state, const Connector& connector,
                                           const SecretOpener& opener) {
  OpenedValues opened;
  const std::string id = connector.connector_id();
  for (const store::ConnectorValue& row : state.values) {
    if (!row.secret) {
      opened.values[row.key] = row.value;
      std::erase(opened.unreadable, row.key);
      continue;
    }
    Result<std::string> clear =
        opener.unseal ? opener.unseal(id + "/" + row.key, row.value) : fail("The vault is not available.");
    if (clear) {
      opened.values[row.key] = std::move(*clear);
      std::erase(opened.unreadable, row.key);
      continue;
    }
    if (opener.locked && opener.locked()) return std::unexpected(clear.error());
    opened.values.erase(row.key);
    if (std::ranges::find(opened.unreadable, row.key) == opened.unreadable.end())
      opened.unreadable.push_back(row.key);
  }
  connector.normalize_values(opened.values);
  for (const ConnectorField& field : connector.settings_fields())
    if (!field.default_value.empty() && !opened.values.contains(field.key))
      opened.values[field.key] = field.default_value;
  return opened;
}

std::optional<std::string> connector_approval_problem(const store::ConnectorState& state,
                                                      const Connector& connector) {
  const auto info = connector.plugin_info();
  if (!info) return std::nullopt;
  const std::string name = connector.connector_name();
  if (!state.approval)
    return "The " + name +
           " connector has not been approved yet. Ask the user to review it with /connectors.";
  if (*state.approval != info->hash)
    return "The " + name +
           " connector has changed since it was approved. Ask the user to review it with /connectors.";
  return std::nullopt;
}

Result<ConnectorValues> connector_values_for_use(const store::ConnectorState& state,
                                                 const Connector& connector, const SecretOpener& opener) {
  if (auto problem = connector_approval_problem(state, connector)) return fail(*problem);
  const std::string name = connector.connector_name();
  if (!state.enabled)
    return fail("The " + name +
                " connector is not set up. Ask the user to type /connectors to configure it.");
  if (!*state.enabled)
    return fail("The " + name + " connector is turned off. Ask the user to turn it on with /connectors.");
  auto opened = open_connector_values(state, connector, opener);
  if (!opened) return std::unexpected(opened.error());
  const std::vector<ConnectorField> fields = connector.settings_fields();
  const std::vector<std::string> missing = missing_required_labels(fields, opened->values);
  if (!missing.empty()) {
    std::string labels;
    for (const std::string& label : missing) labels += (labels.empty() ? "" : ", ") + label;
    return fail("The " + name + " connector is missing: " + labels +
                ". Ask the user to complete it with /connectors.");
  }
  return std::move(opened->values);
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

ConnectorList::ConnectorList(std::vector<std::shared_ptr<const Connector>> connectors, SecretOpener opener)
    : connectors_(std::move(connectors)), opener_(std::move(opener)) {}

ConnectorList::ConnectorList(SecretOpener opener) : opener_(std::move(opener)) {}

std::vector<std::shared_ptr<const Connector>> ConnectorList::all_connectors() const {
  return connectors_ ? *connectors_ : connectors::all_connectors();
}

Result<ConnectorValues> ConnectorList::connector_values_for_use(std::span<const store::ConnectorState> states,
                                                                const Connector& connector) const {
  return connectors::connector_values_for_use(state_of(states, connector.connector_id()), connector, opener_);
}

Result<ConnectorValues> ConnectorList::load_connector_values(std::span<const store::ConnectorState> states,
                                                             const Connector& connector) const {
  auto opened = open_connector_values(state_of(states, connector.connector_id()), connector, opener_);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->values);
}

const ConnectorRegistry& builtin_connectors() {
  static const ConnectorList list;
  return list;
}

}  // namespace doskel::core::connectors
