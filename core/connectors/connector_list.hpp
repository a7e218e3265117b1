// The one gate every connector call, tool list and prompt note passes:
// whether a connector may be used now, with the person's saved settings
// opened. The stored states are read by the caller and handed in, and
// secrets are opened through the caller's `SecretOpener`, so nothing here
// touches the library or the vault. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/connector.hpp"

namespace doskel::core::connectors {

// Opens a sealed settings value; the associated data is "<id>/<key>".
struct SecretOpener {
  std::function<Result<std::string>(std::string_view associated_data, std::string_view sealed)> unseal;
  // A failed opening fails the whole load while this answers yes (the
  // vault is locked); otherwise only that key is unreadable.
  std::function<bool()> locked;
};

struct OpenedValues {
  ConnectorValues values;
  std::vector<std::string> unreadable;  // secret keys that could not be opened
};

// The rows in stored order (a later row of a key wins), secrets opened,
// normalized, then each field's default where nothing is stored. Without an
// opener secret rows are unreadable.
Result<OpenedValues> open_connector_values(const store::ConnectorState& state, const Connector& connector,
                                           const SecretOpener& opener);

// A loaded connector not approved, or changed since; none for built-ins.
std::optional<std::string> connector_approval_problem(const store::ConnectorState& state,
                                                      const Connector& connector);

// Approved, saved, turned on, readable and complete: the values; else the
// text that tells the model what to ask the person.
Result<ConnectorValues> connector_values_for_use(const store::ConnectorState& state,
                                                 const Connector& connector, const SecretOpener& opener);

// The labels of the required fields whose value is absent or blank, in form order.
std::vector<std::string> missing_required_labels(std::span<const ConnectorField> fields,
                                                 const ConnectorValues& values);

// The state of `id` among `states` (the later of two wins); a state with
// nothing stored when there is none.
store::ConnectorState state_of(std::span<const store::ConnectorState> states, const std::string& id);

// A registry over a fixed list, or over every connector of the process when
// none is given.
class ConnectorList final : public ConnectorRegistry {
 public:
  explicit ConnectorList(std::vector<std::shared_ptr<const Connector>> connectors, SecretOpener opener = {});
  // Every connector of the process (the registry's), in its order.
  explicit ConnectorList(SecretOpener opener = {});

  std::vector<std::shared_ptr<const Connector>> all_connectors() const override;
  Result<ConnectorValues> connector_values_for_use(std::span<const store::ConnectorState> states,
                                                   const Connector& connector) const override;
  Result<ConnectorValues> load_connector_values(std::span<const store::ConnectorState> states,
                                                const Connector& connector) const override;

 private:
  std::optional<std::vector<std::shared_ptr<const Connector>>> connectors_;
  SecretOpener opener_;
};

// Every connector of the process; saved secrets stay closed.
const ConnectorRegistry& builtin_connectors();

}  // namespace doskel::core::connectors
