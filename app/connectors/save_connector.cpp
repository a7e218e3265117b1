#include "app/connectors/save_connector.hpp"

#include "app/connectors/connector_settings.hpp"
#include "app/state/app_state.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "core/connectors/registry.hpp"

namespace doskel::app {
namespace {

constexpr std::string_view kHidden = "•••";

Result<void> emptying_cache(AppState& state, Result<void> written) {
  clear_connector_state_cache(state);
  return written;
}

}  // namespace

std::string hide_secrets(std::string text, const core::connectors::Connector& connector,
                         const core::connectors::ConnectorValues& values) {
  for (const auto& field : connector.settings_fields()) {
    if (field.kind != core::connectors::FieldKind::Password) continue;
    const auto found = values.find(field.key);
    if (found == values.end() || found->second.size() < 4) continue;
    for (auto at = text.find(found->second); at != std::string::npos;
         at = text.find(found->second, at + kHidden.size()))
      text.replace(at, found->second.size(), kHidden);
  }
  return text;
}

Result<void> save_connector_values(AppState& state, const std::string& id, const EnteredValues& entered,
                                   bool enabled) {
  const auto connector = core::connectors::find_connector(connector_registry(state), id);
  if (!connector) return fail("Unknown connector.");
  if (auto problem = connector_approval_problem(state, *connector)) return fail(*problem);
  auto merged = merge_entered_values(state, *connector, entered);
  if (!merged) return std::unexpected(merged.error());
  if (!state.store) return fail("The library is not open.");

  std::vector<store::ConnectorValue> rows;
  for (const auto& [key, secret] : merged->keys_to_store) {
    const auto found = merged->values.find(key);
    std::string value = found != merged->values.end() ? found->second : std::string();
    if (secret) {
      auto sealed = vault_seal(state.vault, id + "/" + key, value);
      if (!sealed) return fail(hide_secrets(sealed.error().message, *connector, merged->values));
      value = std::move(*sealed);
    }
    rows.push_back({key, std::move(value), secret});
  }
  if (auto written = state.store->set_connector_values(id, rows); !written)
    return emptying_cache(state, std::unexpected(written.error()));
  return emptying_cache(state, state.store->set_connector_enabled(id, enabled));
}

}  // namespace doskel::app
