#include "app/commands/chat/chat_ask_commands.hpp"

#include "app/agent/chat/chat_ask.hpp"
#include "app/agent/chat/widget_ask.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/platform/runtime/page_call_slots.hpp"
#include "app/agent/screen/screen_page.hpp"

namespace doskel::app {
void register_chat_ask_commands(Dispatcher& dispatcher, ModelPrivacy privacy) {
  dispatcher.add(
      "widget_ask",
      args(arg<std::uint64_t>("task"), arg<std::string>("prompt"), arg<std::optional<std::string>>("system"),
           arg<std::optional<std::string>>("language")),
      [privacy](CommandContext& ctx, std::uint64_t task, std::string prompt,
                std::optional<std::string> system, std::optional<std::string> language) -> CommandResult {
        // The question carries no page id: the task's pages share one bound.
        const std::shared_ptr<void> slot = take_page_call_slot("ask:" + std::to_string(task));
        if (!slot) return fail(std::string(kTooManyPageCalls));
        return text_answer(run_widget_ask(
            ctx.state, privacy, WidgetAsk{task, std::move(prompt), std::move(system), std::move(language)}));
      });

  dispatcher.add(
      "chat_ask",
      args(arg<std::uint64_t>("task"), arg<std::optional<core::screen::Screen>>("screen"),
           arg<std::string>("question"), arg<std::optional<std::string>>("language")),
      [privacy](CommandContext& ctx, std::uint64_t task, std::optional<core::screen::Screen> screen,
                std::string question, std::optional<std::string> language) {
        return text_answer(
            run_chat_ask(ctx.state, privacy,
                         ChatQuestion{task, std::move(screen), std::move(question), std::move(language)}));
      });
}

}  // namespace doskel::app
