/*
 * Binds the five command names of a widget's page to their handlers, once each call's named
 * arguments have become typed parameters. Four of the lambdas hold a copy of the same shared
 * pointer, so those commands work on one set of services, which lives at least as long as the
 * lambdas do.
 */
#include "app/commands/desktop_widget_call_commands.hpp"

#include <utility>

#include "app/dispatch/dispatcher.hpp"

namespace doskel::app {

using nlohmann::json;

void register_widget_call_commands(Dispatcher& dispatcher, std::shared_ptr<WidgetCallServices> services) {
  dispatcher.add("desktop_widget_hello",
                 [services](CommandContext& ctx) -> CommandResult { return widget_hello(*services, ctx); });

  dispatcher.add("desktop_widget_load", args(arg<std::string>("key")),
                 [services](CommandContext& ctx, std::string key) -> CommandResult {
                   return widget_load(*services, ctx, key);
                 });

  dispatcher.add(
      "desktop_widget_theme", args(arg<json>("theme")),
      [services](CommandContext&, json theme) -> CommandResult { return widget_theme(*services, theme); });

  dispatcher.add("desktop_widget_call",
                 args(arg<std::string>("key"), arg<std::string>("method"), arg<json>("args"),
                      arg<std::optional<std::string>>("language")),
                 [services](CommandContext& ctx, std::string key, std::string method, json call_args,
                            std::optional<std::string> language) -> CommandResult {
                   // The shared pointer itself is passed here, where the other handlers get a
                   // plain reference, so widget_method_call can hold the services beyond the
                   // return of this body.
                   return widget_method_call(services, ctx, key, method, std::move(call_args),
                                             std::move(language));
                 });

  // The handler gets only the id and the two optional parts of the answer, so nothing is captured.
  dispatcher.add("desktop_widget_shared_done",
                 args(arg<std::uint64_t>("id"), arg<std::optional<json>>("value"),
                      arg<std::optional<std::string>>("error")),
                 [](CommandContext&, std::uint64_t id, std::optional<json> value,
                    std::optional<std::string> error) -> CommandResult {
                   return widget_shared_done(id, std::move(value), std::move(error));
                 });
}

}  // namespace doskel::app
