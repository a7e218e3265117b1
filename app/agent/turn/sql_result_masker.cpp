/*
 * Decides for each connector call whether its SQL result needs masking, and masks it by the
 * privacy settings of the connection used. Both methods read the settings anew on each call.
 * Masking first tries to have the schema at hand, and then works under the privacy store's lock
 * with the state's vault to seal and unseal.
 */
#include "app/agent/turn/sql_result_masker.hpp"

#include "app/agent/tools/exec/connector_calls.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/state/app_state.hpp"
#include "core/connectors/sql/sql_privacy_fields.hpp"
#include "core/privacy/mask.hpp"

namespace doskel::app {
namespace {

// The call's arguments are combined with the stored values, since they can select the connection
// and with it the privacy mode. Empty when no SQL connector is found for the call.
std::optional<core::privacy::PrivacySettings> settings_of(AppState& state, const sysop::ConnectorCall& call) {
  auto sql = sql_connector_with_values(state, call.connector);
  if (!sql) return std::nullopt;
  return core::connectors::privacy_settings_from_values(
      sql->connector->connection_values(sql->values, call.args));
}

// Passes on only the arguments that select the connection; the others are meant for the tool that
// was called. Arguments that are not an object give an empty one.
nlohmann::json schema_params(const nlohmann::json& args) {
  nlohmann::json params = nlohmann::json::object();
  if (!args.is_object()) return params;
  for (const char* key : {"database", "connection"})
    if (const auto found = args.find(key); found != args.end()) params[key] = *found;
  return params;
}

}  // namespace

bool StateSqlMasker::masks(const sysop::ConnectorCall& call) {
  const auto settings = settings_of(state_, call);
  return settings && settings->mode != core::privacy::PrivacyMode::Off;
}

Result<tools::ojson> StateSqlMasker::mask(const sysop::ConnectorCall& call, tools::ojson result) {
  namespace privacy = core::privacy;
  const auto settings = settings_of(state_, call).value_or(privacy::PrivacySettings{});
  std::optional<tools::ojson> schema_result;
  // A schema call is left out, as it would only fetch the same schema a second time.
  if (settings.mode != privacy::PrivacyMode::Off && !call.tool.ends_with("_schema")) {
    const std::string key = privacy::schema_cache_key(call.connector, call.args, settings);
    bool cached = false;
    {
      auto slot = privacy::lock_privacy_store();
      cached = privacy::schema_cache_get(slot.slot(), key) != nullptr;
    }
    // The connector runs with no privacy lock held.
    if (!cached) {
      if (const auto connector =
              core::connectors::find_connector(connector_registry(state_), call.connector)) {
        auto fetched = call_connector_tool(state_, connector_registry(state_), *connector,
                                           call.connector + "_schema", schema_params(call.args));
        // A failed fetch is not an error: masking then runs with a null schema result.
        if (fetched) schema_result = std::move(*fetched);
      }
    }
  }
  auto slot = privacy::lock_privacy_store();
  privacy::privacy_store_set_path(slot.slot(), app_data_dir() / privacy::kPrivacyStoreFile);
  const VaultState& vault = state_.vault;
  return privacy::privacy_mask_result(
      slot.slot(),
      [&vault](std::string_view ad, std::string_view text) { return vault_seal(vault, ad, text); },
      [&vault](std::string_view ad, std::string_view text) { return vault_unseal(vault, ad, text); },
      call.connector, call.tool, call.args, settings, schema_result ? &*schema_result : nullptr,
      std::move(result));
}

}  // namespace doskel::app
