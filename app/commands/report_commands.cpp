/*
 * Registers two commands, one that hands a front-end error to the reporter and one that sends
 * stars and a message to the account server. They treat failure differently: a report is answered
 * null in any case, whereas feedback that cannot be sent returns its error, so the person can be
 * told. The hooks matter to feedback alone.
 */
#include "app/commands/report_commands.hpp"

#include <optional>

#include "app/dispatch/dispatcher.hpp"
#include "app/platform/report/error_reporter.hpp"
#include "app/platform/report/feedback.hpp"
#include "app/platform/settings/library_place.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

void register_report_commands(Dispatcher& dispatcher, ReportCommandHooks hooks) {
  dispatcher.add("report_error",
                 args(arg<std::string>("kind"), arg<std::string>("message"),
                      arg<std::optional<std::string>>("stack"), arg<std::optional<std::string>>("context")),
                 [](CommandContext&, std::string kind, std::string message, std::optional<std::string> stack,
                    std::optional<std::string> context) -> CommandResult {
                   // Answered null whether or not the report is sent.
                   report_failure(kind, message, stack.value_or(""), context.value_or(""));
                   return nullptr;
                 });

  dispatcher.add("send_feedback", args(arg<std::int64_t>("stars"), arg<std::string>("message")),
                 [hooks](CommandContext& ctx, std::int64_t stars, std::string message) -> CommandResult {
                   // An unset hook and a hook without a session both lead to an empty token, and
                   // the feedback is sent all the same.
                   const std::string token =
                       hooks.account_session_token ? hooks.account_session_token(ctx.state) : "";
                   // The address is worked out at each call, not at registration, with the hook
                   // taking precedence over the state.
                   auto sent = send_feedback(
                       (hooks.server_base_url ? hooks.server_base_url() : server_base_url(ctx.state)), token,
                       stars, message);
                   if (!sent) return std::unexpected(sent.error());
                   return nullptr;
                 });
}

}  // namespace doskel::app
