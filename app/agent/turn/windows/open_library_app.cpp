#include "app/agent/turn/windows/open_library_app.hpp"

#include <limits>
#include <string>

#include "app/connectors/connector_settings.hpp"
#include "app/state/events/task_events.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/agent/screen/window_zero.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

namespace {

using tool_answers::error;
using tool_answers::ok;

// The App library connector is there and the person has set it up.
bool library_connector_ready(AppState& state, const core::connectors::ConnectorRegistry& connectors) {
  if (!state.store) return false;
  for (const auto& connector : connectors.all_connectors()) {
    if (!connector || connector->connector_id() != kAppLibraryConnectorId) continue;
    auto states = cached_connector_states(state);
    return states && connectors.connector_values_for_use(*states, *connector).has_value();
  }
  return false;
}

}  // namespace

ToolAnswer open_library_app_tool(AppState& state, std::uint64_t task_id, const nlohmann::json& input,
                                 core::screen::TiledScreen& screen, std::optional<CurrentApp>& screen_app,
                                 const core::connectors::ConnectorRegistry& connectors) {
  if (!library_connector_ready(state, connectors))
    return error(
        "The App library connector is not set up. Ask the user to type /connectors to configure it.");
  const auto id_value = input.is_object() ? input.find("id") : input.end();
  if (!input.is_object() || id_value == input.end() || !id_value->is_number_integer())
    return error("Missing integer argument `id`.");
  if (id_value->is_number_unsigned() &&
      id_value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return error("Missing integer argument `id`.");
  const std::int64_t id = id_value->get<std::int64_t>();
  auto window = core::screen::parse_window_number(input, 0);
  if (!window) return error(window.error().message);

  auto app = state.store->get(id);
  if (!app) return error(app.error().message);
  if (!*app) return error("There is no app #" + std::to_string(id) + " in the library.");
  (void)state.store->touch(id);
  const store::CachedApp& found = **app;

  if (*window != 0) {
    if (auto put = update_screen_windows(state, task_id, screen, *window, found.title, found.html,
                                         std::nullopt, false);
        !put)
      return error(put.error().message);
    return ok("\"" + found.title + "\" is now in window " + std::to_string(*window) + ". " +
              core::screen::describe_screen(screen));
  }
  screen_app = CurrentApp{found.id, found.title};
  (void)show_in_window_zero(state, task_id, found.html, {.title = found.title, .app = screen_app});
  return ok("\"" + found.title + "\" is now in window 0.");
}

}  // namespace doskel::app
