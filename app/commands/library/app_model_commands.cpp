#include "app/commands/library/app_model_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/library/ask_about_app.hpp"

namespace doskel::app {
void register_app_model_commands(Dispatcher& dispatcher, ModelPrivacy privacy) {
  dispatcher.add("suggest_app_name", args(arg<std::uint64_t>("task")),
                 [privacy](CommandContext& ctx, std::uint64_t task) {
                   return text_answer(suggest_app_name(ctx.state, privacy, task));
                 });
  dispatcher.add("explain_current_app",
                 args(arg<std::uint64_t>("task"), arg<std::optional<std::string>>("language"),
                      arg<std::string>("stream")),
                 [privacy](CommandContext& ctx, std::uint64_t task, std::optional<std::string> language,
                           std::string stream) {
                   return text_answer(explain_current_app(ctx.state, privacy, task, language, stream));
                 });
}

}  // namespace doskel::app
