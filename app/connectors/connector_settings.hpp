// The person's connector settings as the rest of the program uses them: the
// stored states read through the state's 30-second cache, secrets opened
// with the vault, and the gate that says whether a connector may be used
// now (else a text for the model saying what to ask the person). Blocking
// (the library, the vault); any pool thread, never the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/connectors/connector_state_cache.hpp"
#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "core/connectors/connector_list.hpp"
#include "core/connectors/registry.hpp"
#include "store/store/records/connectors.hpp"

namespace doskel::app {

// The connectors' part of the application state, kept in its `connectors`
// field: the connector-state cache, the registry that opens secrets with
// the state's vault, and the privacy answer of the SQL connectors.
class StateConnectors final : public ConnectorPrivacy {
 public:
  explicit StateConnectors(AppState& state);
  bool sql_connector_privacy_on(std::string_view connector_id) const override;
  ConnectorStateCache& cache() const { return cache_; }
  const core::connectors::ConnectorRegistry& registry() const { return registry_; }

 private:
  AppState& state_;
  mutable ConnectorStateCache cache_;
  core::connectors::ConnectorList registry_;
};

// The state's, or none when its `connectors` is another (a test's).
StateConnectors* state_connectors(const AppState& state);

// The stored state of `id`; nothing stored gives a state with that id,
// enabled unknown, no values and no approval. Reloads the cache when it is
// empty or 30 seconds old; a failed reload keeps the old map and answers
// "Could not read the connector settings from your library: <error>".
Result<store::ConnectorState> connector_state(AppState& state, const std::string& id);
// Every stored state, through the same cache.
Result<std::vector<store::ConnectorState>> cached_connector_states(AppState& state);
// Every stored state read from the library now, whatever the cache's age,
// and kept in the cache; a failure leaves the cache as it was.
Result<std::vector<store::ConnectorState>> reload_connector_states_now(AppState& state);
// The next read goes to the library again.
void clear_connector_state_cache(AppState& state);

// Secrets opened with the vault's key; a failure while the vault is locked
// fails the whole load.
core::connectors::SecretOpener vault_secret_opener(AppState& state);

Result<core::connectors::OpenedValues> load_connector_values_with_unreadable(
    AppState& state, const core::connectors::Connector& connector);
Result<core::connectors::ConnectorValues> load_connector_values(AppState& state,
                                                                const core::connectors::Connector& connector);
std::optional<std::string> connector_approval_problem(AppState& state,
                                                      const core::connectors::Connector& connector);
// The gate every connector call, warm-up, prompt note and tool list passes.
Result<core::connectors::ConnectorValues> connector_values_for_use(
    AppState& state, const core::connectors::Connector& connector);

struct SqlConnectorValues {
  core::connectors::ConnectorRef connector;
  core::connectors::ConnectorValues values;
};
// Only an SQL connector, and only when usable now.
std::optional<SqlConnectorValues> sql_connector_with_values(AppState& state, std::string_view id);

// Whether some connection of that SQL connector has privacy on. Fails
// closed: the "privacy" values are read from the stored rows without
// opening any secret, and a library that cannot be read, or a privacy value
// kept sealed, answers yes. A connector turned off or never set up is no.
bool sql_connector_privacy_on(AppState& state, std::string_view id);

// The registry with secrets opened by the state's vault; the process's
// built-in one for a state that has none.
const core::connectors::ConnectorRegistry& connector_registry(const AppState& state);

// `chosen`, unless it is the process's registry with closed secrets: then
// the state's.
const core::connectors::ConnectorRegistry* registry_for_state(
    const AppState& state, const core::connectors::ConnectorRegistry* chosen);

}  // namespace doskel::app
