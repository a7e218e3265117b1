/*
 * Checks that a page is named and passes its call to exec_widget_call with the app state, the
 * runtime and the services fixed at registration.
 */
#include "app/commands/widget_call_commands.hpp"

#include "app/dispatch/dispatcher.hpp"

namespace doskel::app {

// The handler copies `services`, because it runs after this function has returned and the
// parameter is gone.
void register_widget_call_command(Dispatcher& dispatcher, WidgetCallServices services) {
  dispatcher.add("widget_call",
                 args(arg<std::uint64_t>("task"), arg<std::string>("method"), arg<nlohmann::json>("args"),
                      arg<std::string>("page")),
                 [services](CommandContext& ctx, std::uint64_t task, std::string method,
                            nlohmann::json call_args, std::string page) -> CommandResult {
                   // A grant kept under no page would cover every page of the task.
                   if (page.empty()) return fail("invalid args `page` for command `widget_call`: empty");
                   return exec_widget_call(ctx.state, &ctx.runtime, task, page, method, call_args, services);
                 });
}

}  // namespace doskel::app
