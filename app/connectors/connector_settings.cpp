#include "app/connectors/connector_settings.hpp"

#include <algorithm>

#include "app/state/app_state.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "base/try.hpp"
#include "core/connectors/sql/sql_privacy_fields.hpp"

namespace doskel::app {
namespace {

using core::connectors::Connector;
using core::connectors::ConnectorValues;
using std::chrono::steady_clock;

constexpr auto kCacheLife = std::chrono::seconds(30);

steady_clock::time_point now(const ConnectorStateCache& cache) {
  return cache.clock ? cache.clock() : steady_clock::now();
}

// The account server's library may not serve the bulk read; then each
// connector of the registry is asked on its own.
Result<std::map<std::string, store::ConnectorState>> reload_connector_states(store::Store& store) {
  std::map<std::string, store::ConnectorState> map;
  auto states = store.connector_states();
  if (states) {
    for (store::ConnectorState& state : *states) map[state.id] = std::move(state);
    return map;
  }
  const std::string& error = states.error().message;
  if (error.find("unknown method") == std::string::npos)
    return fail("Could not read the connector settings from your library: " + error);
  for (const auto& connector : core::connectors::all_connectors()) {
    const std::string id = connector->connector_id();
    store::ConnectorState state{id, store.connector_enabled(id), store.connector_values(id), std::nullopt};
    if (connector->plugin_info()) state.approval = store.plugin_approval(id);
    map[id] = std::move(state);
  }
  return map;
}

// Called with the cache's lock held: reloads the map when it is empty or
// old (or always, when `force`); a failed reload leaves the old map in place.
Result<void> refresh(AppState& state, ConnectorStateCache& cache, bool force = false) {
  if (!state.store) return fail("The library is not open.");
  if (!force && cache.loaded && now(cache) - cache.loaded->at < kCacheLife) return {};
  const auto at = now(cache);
  auto map = reload_connector_states(*state.store);
  if (!map) return std::unexpected(map.error());
  cache.loaded = ConnectorStateCache::Loaded{at, std::move(*map)};
  return {};
}

}  // namespace

Result<store::ConnectorState> connector_state(AppState& state, const std::string& id) {
  ConnectorStateCache uncached;
  StateConnectors* connectors = state_connectors(state);
  ConnectorStateCache& cache = connectors ? connectors->cache() : uncached;
  std::lock_guard lock(cache.mutex);
  TRY_VOID(refresh(state, cache));
  const auto found = cache.loaded->states.find(id);
  if (found != cache.loaded->states.end()) return found->second;
  return store::ConnectorState{id, std::nullopt, {}, std::nullopt};
}

Result<std::vector<store::ConnectorState>> cached_connector_states(AppState& state) {
  ConnectorStateCache uncached;
  StateConnectors* connectors = state_connectors(state);
  ConnectorStateCache& cache = connectors ? connectors->cache() : uncached;
  std::lock_guard lock(cache.mutex);
  TRY_VOID(refresh(state, cache));
  std::vector<store::ConnectorState> all;
  for (const auto& [id, stored] : cache.loaded->states) all.push_back(stored);
  return all;
}

Result<std::vector<store::ConnectorState>> reload_connector_states_now(AppState& state) {
  ConnectorStateCache uncached;
  StateConnectors* connectors = state_connectors(state);
  ConnectorStateCache& cache = connectors ? connectors->cache() : uncached;
  std::lock_guard lock(cache.mutex);
  TRY_VOID(refresh(state, cache, true));
  std::vector<store::ConnectorState> all;
  for (const auto& [id, stored] : cache.loaded->states) all.push_back(stored);
  return all;
}

void clear_connector_state_cache(AppState& state) {
  StateConnectors* connectors = state_connectors(state);
  if (!connectors) return;
  std::lock_guard lock(connectors->cache().mutex);
  connectors->cache().loaded.reset();
}

core::connectors::SecretOpener vault_secret_opener(AppState& state) {
  AppState* app = &state;
  return {
      [app](std::string_view associated_data, std::string_view sealed) {
        return vault_unseal(app->vault, associated_data, sealed);
      },
      [app] { return vault_is_password_mode(app->vault, app->store.get()) && !vault_has_key(app->vault); }};
}

Result<core::connectors::OpenedValues> load_connector_values_with_unreadable(AppState& state,
                                                                             const Connector& connector) {
  auto stored = connector_state(state, connector.connector_id());
  if (!stored) return std::unexpected(stored.error());
  return core::connectors::open_connector_values(*stored, connector, vault_secret_opener(state));
}

Result<ConnectorValues> load_connector_values(AppState& state, const Connector& connector) {
  auto opened = load_connector_values_with_unreadable(state, connector);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->values);
}

std::optional<std::string> connector_approval_problem(AppState& state, const Connector& connector) {
  if (!connector.plugin_info()) return std::nullopt;
  auto stored = connector_state(state, connector.connector_id());
  if (!stored) return stored.error().message;
  return core::connectors::connector_approval_problem(*stored, connector);
}

Result<ConnectorValues> connector_values_for_use(AppState& state, const Connector& connector) {
  if (auto problem = connector_approval_problem(state, connector)) return fail(*problem);
  auto stored = connector_state(state, connector.connector_id());
  if (!stored) return std::unexpected(stored.error());
  return core::connectors::connector_values_for_use(*stored, connector, vault_secret_opener(state));
}

std::optional<SqlConnectorValues> sql_connector_with_values(AppState& state, std::string_view id) {
  auto connector = core::connectors::find_connector(id);
  if (!connector || !core::connectors::is_sql_connector(*connector)) return std::nullopt;
  auto values = connector_values_for_use(state, *connector);
  if (!values) return std::nullopt;
  return SqlConnectorValues{std::move(connector), std::move(*values)};
}

bool sql_connector_privacy_on(AppState& state, std::string_view id) {
  if (!state.store) return false;
  const auto connector = core::connectors::find_connector(id);
  if (!connector || !core::connectors::is_sql_connector(*connector)) return false;
  const auto stored = connector_state(state, connector->connector_id());
  if (!stored) return true;
  if (!stored->enabled || !*stored->enabled) return false;
  ConnectorValues values;
  for (const store::ConnectorValue& row : stored->values) {
    if (!row.secret) {
      values[row.key] = row.value;
      continue;
    }
    // A privacy choice that cannot be read without the vault might be on.
    if (core::connectors::is_privacy_key(row.key)) return true;
  }
  connector->normalize_values(values);
  for (const auto& field : connector->settings_fields())
    if (!field.default_value.empty() && !values.contains(field.key)) values[field.key] = field.default_value;
  return std::ranges::any_of(connector->list_connections(values), [](const core::connectors::Connection& c) {
    return core::connectors::privacy_is_on(c.values);
  });
}

const core::connectors::ConnectorRegistry& connector_registry(const AppState& state) {
  if (const StateConnectors* connectors = state_connectors(state)) return connectors->registry();
  return core::connectors::builtin_connectors();
}

const core::connectors::ConnectorRegistry* registry_for_state(
    const AppState& state, const core::connectors::ConnectorRegistry* chosen) {
  if (chosen == &core::connectors::builtin_connectors()) return &connector_registry(state);
  return chosen;
}

StateConnectors::StateConnectors(AppState& state) : state_(state), registry_(vault_secret_opener(state)) {}

bool StateConnectors::sql_connector_privacy_on(std::string_view connector_id) const {
  return app::sql_connector_privacy_on(state_, connector_id);
}

StateConnectors* state_connectors(const AppState& state) {
  return dynamic_cast<StateConnectors*>(state.connectors.get());
}

}  // namespace doskel::app
