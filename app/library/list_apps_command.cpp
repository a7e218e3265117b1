#include "app/library/list_apps_command.hpp"

#include "app/commands/dispatcher.hpp"
#include "app/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "store/store/records/apps.hpp"

namespace doskel::app {

void register_list_apps_command(Dispatcher& dispatcher) {
  dispatcher.add("list_apps", [](CommandContext& ctx) -> CommandResult {
    auto reply = ctx.defer();
    AppState* state = &ctx.state;
    ctx.runtime.post_blocking([reply, state] {
      if (!state->store) {
        reply->reject_text("The library is not available.");
        return;
      }
      auto apps = state->store->list_apps();
      if (!apps) {
        reply->reject_text(apps.error().message);
        return;
      }
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& app : *apps) list.push_back(store::to_json(app));
      reply->resolve(list);
    });
    return nullptr;
  });
}

}  // namespace doskel::app
