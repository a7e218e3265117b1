#include "app/connectors/plugin_approval.hpp"

#include "app/connectors/connector_settings.hpp"
#include "base/try.hpp"
#include "core/connectors/connector_list.hpp"

namespace doskel::app {

Result<void> approve_loaded_connector(AppState& state, const std::string& id, const std::string& hash) {
  const auto connector = core::connectors::find_connector(connector_registry(state), id);
  if (!connector) return fail("Unknown connector.");
  const auto info = connector->plugin_info();
  if (!info) return fail("That connector is built in and needs no approval.");
  // A rescan between the review and this answer may have loaded other bytes.
  if (info->hash != hash) return fail(std::string(kReviewAgainText));
  if (!state.store) return fail("The library is not open.");

  auto recorded = state.store->set_plugin_approval(id, hash);
  clear_connector_state_cache(state);
  TRY_VOID(recorded);

  TRY(stored, connector_state(state, id));
  if (stored.enabled.has_value()) return {};  // set up before: its switch stays as the person left it

  TRY(opened, load_connector_values_with_unreadable(state, *connector));
  const auto fields = connector->settings_fields();
  if (!core::connectors::missing_required_labels(fields, opened.values).empty()) return {};
  auto created = state.store->set_connector_values(id, {});
  clear_connector_state_cache(state);
  TRY_VOID(created);
  return {};
}

}  // namespace doskel::app
