#include "app/commands/publishing_commands.hpp"

#include <cstdint>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/publishing/app_spaces.hpp"
#include "app/publishing/peer_identity.hpp"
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

CommandResult gun_identity(CommandContext& ctx) {
  return publishing::gun_identity(ctx.state, publishing::system_peer_secrets());
}

CommandResult gun_identity_save(CommandContext& ctx, json pair) {
  TRY_VOID(publishing::gun_identity_save(ctx.state, publishing::system_peer_secrets(), pair));
  return nullptr;
}

CommandResult gun_lookup(CommandContext& ctx, std::string email) {
  return publishing::gun_lookup(ctx.state, email);
}

CommandResult gun_keep(CommandContext& ctx, std::string uid) {
  TRY_VOID(publishing::gun_keep(ctx.state, uid));
  return nullptr;
}

CommandResult gun_current_app(CommandContext& ctx, std::uint64_t task) {
  return publishing::gun_current_app(ctx.state, task);
}

}  // namespace

void register_publishing_commands(Dispatcher& dispatcher) {
  dispatcher.add("shared_call",
                 args(arg<std::uint64_t>("task"), arg<std::string>("method"), arg<json>("args")),
                 shared_call);
  dispatcher.add("shared_call_app",
                 args(arg<std::int64_t>("appId"), arg<std::string>("method"), arg<json>("args")),
                 shared_call_app);
  dispatcher.add("gun_identity", gun_identity);
  dispatcher.add("gun_identity_save", args(arg<json>("pair")), gun_identity_save);
  dispatcher.add("gun_lookup", args(arg<std::string>("email")), gun_lookup);
  dispatcher.add("gun_keep", args(arg<std::string>("uid")), gun_keep);
  dispatcher.add("gun_current_app", args(arg<std::uint64_t>("task")), gun_current_app);
}

}  // namespace doskel::app
