#include "app/commands/publishing_commands.hpp"

#include <cstdint>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/publishing/shared_calls.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

// The method and its arguments are the front end's to carry out; where the
// data lives depends on the app alone.
CommandResult shared_call(CommandContext& ctx, std::uint64_t task, std::string, json) {
  TRY(app_id, require_current_app(ctx.state, task));
  return publishing::shared_data_location(ctx.state, app_id);
}

CommandResult shared_call_app(CommandContext& ctx, std::int64_t app_id, std::string, json) {
  return publishing::shared_data_location(ctx.state, app_id);
}

}  // namespace

void register_publishing_commands(Dispatcher& dispatcher) {
  dispatcher.add("shared_call",
                 args(arg<std::uint64_t>("task"), arg<std::string>("method"), arg<json>("args")),
                 shared_call);
  dispatcher.add("shared_call_app",
                 args(arg<std::int64_t>("appId"), arg<std::string>("method"), arg<json>("args")),
                 shared_call_app);
}

}  // namespace doskel::app
