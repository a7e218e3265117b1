#include "app/agent/chat/chat_ask.hpp"

#include "app/agent/screen/screen_page.hpp"
#include "app/platform/settings/prompts_folder.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "core/llm/one_shot.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "core/prompts/prompt_parts.hpp"
#include "core/prompts/prompt_sections.hpp"
#include "core/text/truncate.hpp"

namespace doskel::app {
namespace {

using core::llm::ChatMessage;
using core::llm::ContentPart;
using core::llm::Role;

constexpr std::uint32_t kOutputLimit = 16000;

std::string chat_system_text() {
  if (auto text = core::prompts::custom_prompt_text(system_prompts_folder(), "chat")) return *text;
  if (auto text = core::prompts::builtin_prompt_text("chat")) return std::string(*text);
  return {};
}

ChatMessage text_message(std::string text, Role role) {
  return ChatMessage{{ContentPart::text(std::move(text))}, role};
}

}  // namespace

std::string chat_screen_context(AppState& state, std::uint64_t task,
                                const std::optional<core::screen::Screen>& screen) {
  if (!screen) return std::string(kNoAppOnScreen);
  auto page = render_screen_page(state, task, *screen);
  if (!page) return std::string(kNoAppOnScreen);
  return "The app on screen is \"" + page->title + "\", made from the request \"" + page->prompt +
         "\". Its HTML:\n\n```html\n" + core::truncate_with_note(page->html, kChatPageLimit) + "\n```\n\n";
}

std::vector<ChatMessage> chat_messages_within(const std::vector<ChatTurn>& history, std::uint64_t fixed_bytes,
                                              std::uint64_t window, std::uint32_t output_limit) {
  std::size_t first = 0;
  if (window != 0) {
    // Keep the newest exchanges that fit; the stored history stays whole.
    std::uint64_t bytes = fixed_bytes;
    const std::uint64_t budget = window > output_limit ? window - output_limit : 0;
    first = history.size();
    while (first > 0) {
      const ChatTurn& turn = history[first - 1];
      const std::uint64_t more = turn.question.size() + turn.answer.size();
      if ((bytes + more) / 3 > budget) break;
      bytes += more;
      --first;
    }
  }
  std::vector<ChatMessage> messages;
  for (std::size_t i = first; i < history.size(); ++i) {
    messages.push_back(text_message(history[i].question, Role::User));
    messages.push_back(text_message(history[i].answer, Role::Assistant));
  }
  return messages;
}

Result<std::string> run_chat_ask(AppState& state, const ModelPrivacy& privacy, const ChatQuestion& ask) {
  if (state.api && !state.api->chat()) return fail(std::string(kChatTurnedOff));
  core::llm::ModelEndpoint endpoint;
  {
    const std::shared_ptr<TaskSession> session = task_session(state, ask.task);
    TRY(resolved, resolve_model_login(state, true, session.get()));
    endpoint = std::move(resolved);
  }
  const std::string system =
      core::prompts::compose_small_assistant_prompt(chat_system_text(), ask.language.value_or(""));
  const std::string context = chat_screen_context(state, ask.task, ask.screen);
  const bool masked = privacy_applies(privacy, state, endpoint);

  TRY(history, chat_history_load(state));
  std::string newest = context + "Question: " + ask.question;
  if (masked) {
    for (ChatTurn& turn : history) {
      TRY(question, privacy_scrub(privacy, turn.question));
      TRY(answer, privacy_scrub(privacy, turn.answer));
      turn = ChatTurn{std::move(question), std::move(answer)};
    }
    TRY(scrubbed, privacy_scrub(privacy, newest));
    newest = std::move(scrubbed);
  }
  std::vector<ChatMessage> messages =
      chat_messages_within(history, system.size() + newest.size(), endpoint.context_window, kOutputLimit);
  messages.push_back(text_message(newest, Role::User));
  if (masked && privacy.log_request)
    privacy.log_request(ask.task, "chat", "", privacy_model_label(endpoint), newest);

  TRY(answer, core::llm::llm_complete_text(
                  endpoint, system, messages, [](const core::llm::StreamEvent&) {}, kOutputLimit, false));
  std::string revealed = privacy_reveal(privacy, answer);
  TRY_VOID(chat_history_append(state, ChatTurn{ask.question, revealed}));
  return revealed;
}

}  // namespace doskel::app
