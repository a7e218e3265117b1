#include "app/agent/chat/widget_ask.hpp"

#include "app/agent/approval/question_approval.hpp"
#include "app/agent/chat/task_slots.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "core/llm/one_shot.hpp"
#include "core/prompts/prompt_sections.hpp"

namespace doskel::app {
namespace {

constexpr std::uint32_t kWidgetOutputLimit = 16000;

TaskSlots& ask_slots() {
  static TaskSlots slots(kWidgetAsksPerTask);
  return slots;
}

}  // namespace

Result<std::string> run_widget_ask(AppState& state, const ModelPrivacy& privacy, const WidgetAsk& ask) {
  const auto slot = ask_slots().acquire(ask.task);
  core::llm::ModelEndpoint endpoint;
  {
    const std::shared_ptr<TaskSession> session = task_session(state, ask.task);
    TRY(resolved, resolve_model_login(state, true, session.get()));
    endpoint = std::move(resolved);
  }

  std::optional<std::string> system = ask.system;
  std::string prompt = ask.prompt;
  const bool masked = privacy_applies(privacy, state, endpoint);
  if (masked) {
    if (system) {
      TRY(scrubbed, privacy_scrub(privacy, *system));
      system = std::move(scrubbed);
    }
    TRY(scrubbed, privacy_scrub(privacy, prompt));
    prompt = std::move(scrubbed);
  }

  TRY_VOID(approve_question_from_page(state, ask.task, endpoint.base_url, system, prompt));
  if (masked && privacy.log_request)
    privacy.log_request(ask.task, "app", "doskel.ask", privacy_model_label(endpoint),
                        system ? *system + "\n\n" + prompt : prompt);

  const std::string system_prompt =
      core::prompts::compose_small_assistant_prompt(system, ask.language.value_or(""));
  TRY(answer, core::llm::llm_ask_once(endpoint, system_prompt, prompt, kWidgetOutputLimit, false));
  return masked ? privacy_reveal(privacy, answer) : answer;
}

}  // namespace doskel::app
