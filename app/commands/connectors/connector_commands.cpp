#include "app/commands/connectors/connector_commands.hpp"

#include "app/connectors/connector_views.hpp"
#include "app/connectors/save_connector.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/state/app_state.hpp"
#include "base/text/utf8.hpp"
#include "core/connectors/registry.hpp"

namespace doskel::app {

namespace args_detail {
template <>
struct Reader<EnteredValues> {
  static Result<EnteredValues> read(const nlohmann::json& v) {
    if (!v.is_object()) return std::unexpected(wrong_type(v, "an object"));
    EnteredValues values;
    for (const auto& [key, value] : v.items()) {
      if (!value.is_string()) return std::unexpected(wrong_type(value, "a string"));
      values[key] = value.get<std::string>();
    }
    return values;
  }
};
}  // namespace args_detail

namespace {

using core::connectors::ConnectorValues;

constexpr std::string_view kUnreadableNote =
    "(A password saved for this connector can't be opened on this computer: it was saved on another one. "
    "Enter it again, or set a vault password in /security on each computer.)";

CommandResult fresh_list(AppState& state) { return to_json(list_connector_views(state)); }

CommandResult set_enabled(AppState& state, const std::string& id, bool enabled) {
  auto stored = connector_state(state, id);
  if (!stored) return std::unexpected(stored.error());
  if (!stored->enabled) return fail("Set the connector up first.");
  if (!state.store) return fail("The library is not open.");
  const auto written = state.store->set_connector_enabled(id, enabled);
  clear_connector_state_cache(state);
  if (!written) return std::unexpected(written.error());
  return fresh_list(state);
}

CommandResult clear(AppState& state, const std::string& id) {
  if (!core::connectors::find_connector(connector_registry(state), id)) return fail("Unknown connector.");
  if (!state.store) return fail("The library is not open.");
  const auto deleted = state.store->delete_connector(id);
  clear_connector_state_cache(state);
  if (!deleted) return std::unexpected(deleted.error());
  return fresh_list(state);
}

// The values to test: the entered ones merged into what is saved, or the
// saved ones as they are.
Result<ConnectorValues> values_to_test(AppState& state, const core::connectors::Connector& connector,
                                       const std::optional<EnteredValues>& entered) {
  if (entered) {
    auto merged = merge_entered_values(state, connector, *entered);
    if (!merged) return std::unexpected(merged.error());
    return std::move(merged->values);
  }
  auto stored = connector_state(state, connector.connector_id());
  if (!stored) return std::unexpected(stored.error());
  if (!stored->enabled) return fail("Save the settings first.");
  auto values = load_connector_values(state, connector);
  if (!values) return std::unexpected(values.error());
  if (auto missing = fill_in_text(connector.settings_fields(), *values)) return fail(*missing);
  return values;
}

CommandResult test(AppState& state, const std::string& id, const std::optional<std::string>& connection,
                   const std::optional<EnteredValues>& entered) {
  const auto connector = core::connectors::find_connector(connector_registry(state), id);
  if (!connector) return fail("Unknown connector.");
  if (auto problem = connector_approval_problem(state, *connector)) return fail(*problem);
  auto values = values_to_test(state, *connector, entered);
  if (!values) return std::unexpected(values.error());

  const std::string name = connection ? std::string(trim_unicode_space(*connection)) : std::string();
  auto tested =
      name.empty() ? connector->test_values(*values) : connector->test_named_connection(*values, name);
  if (tested) return nlohmann::ordered_json(*tested);

  std::string text = hide_secrets(tested.error().message, *connector, *values);
  const auto saved = load_connector_values_with_unreadable(state, *connector);
  if (saved && !saved->unreadable.empty()) text += " " + std::string(kUnreadableNote);
  return fail(text);
}

}  // namespace

void register_connector_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_connectors", [](CommandContext& ctx) { return fresh_list(ctx.state); });
  dispatcher.add("save_connector",
                 args(arg<std::string>("id"), arg<EnteredValues>("values"), arg<bool>("enabled")),
                 [](CommandContext& ctx, std::string id, EnteredValues values, bool enabled) {
                   if (auto saved = save_connector_values(ctx.state, id, values, enabled); !saved)
                     return CommandResult(std::unexpected(saved.error()));
                   return fresh_list(ctx.state);
                 });
  dispatcher.add(
      "set_connector_enabled", args(arg<std::string>("id"), arg<bool>("enabled")),
      [](CommandContext& ctx, std::string id, bool enabled) { return set_enabled(ctx.state, id, enabled); });
  dispatcher.add("clear_connector", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) { return clear(ctx.state, id); });
  dispatcher.add("test_connector",
                 args(arg<std::string>("id"), arg<std::optional<std::string>>("connection"),
                      arg<std::optional<EnteredValues>>("values")),
                 [](CommandContext& ctx, std::string id, std::optional<std::string> connection,
                    std::optional<EnteredValues> values) { return test(ctx.state, id, connection, values); });
}

}  // namespace doskel::app
