/*
 * Checks a request to try out a system prompt, gathers what the run needs into one PromptTestInput
 * and starts the run in the background. The checks go from the busy task, the text, the library
 * and the prompt to the model login and the masking, and the first that fails ends the command
 * with its message. The task's turn slot is written only after they have passed, so a refused test
 * leaves it untouched. From then on the run and the slot share one finished flag, which tells
 * later requests whether the task is free again.
 */
#include "app/commands/prompt_test_commands.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/dispatch/dispatcher.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/platform/settings/prompts_folder.hpp"
#include "app/state/app_state.hpp"
#include "app/state/clarifier_login.hpp"
#include "app/state/model_login.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/prompts/prompt_folder.hpp"

namespace doskel::app {
namespace {

constexpr std::string_view kPromptTestBusy = "Still working on the previous request. Press Esc to stop it.";
constexpr std::string_view kNoPrivacyScrub =
    "Privacy protection is on, but this build cannot mask personal data, so nothing was sent.";

// Marks the handle finished on every way out of the run.
struct FinishedMark {
  // Shared with the TurnHandle, so the flag stays valid for the run even after the slot has let go
  // of its handle.
  std::shared_ptr<std::atomic<bool>> finished;
  ~FinishedMark() { finished->store(true); }
};

// The provider as the report names it: a custom provider by its own name.
std::string model_name(const AppState& state, const core::llm::ModelEndpoint& endpoint) {
  // Built-in providers show their id; a custom one has its label looked up in the configured
  // providers, under the settings lock.
  std::string provider(endpoint.provider.id());
  if (endpoint.provider.kind() == core::llm::Provider::Kind::Custom)
    provider = state.config.with(
        [&](const Config& config) { return core::llm::provider_label(config.providers, endpoint.provider); });
  return provider + ":" + endpoint.model;
}

CommandResult test_prompts(CommandContext& ctx, const PromptTestServices& services, std::uint64_t task,
                           std::string prompt, bool parallel, std::string text,
                           std::optional<std::string> language) {
  AppState& state = ctx.state;
  auto session = task_session(state, task);
  // An early answer that spares the work below. Another request can still take the slot in the
  // meantime, so the test is repeated under the slot's lock before the run starts.
  if (task_is_busy(*session)) return fail(std::string(kPromptTestBusy));

  PromptTestInput input;
  input.task_id = task;
  // Trimmed first, so a text of nothing but spaces counts as empty.
  input.text = std::string(trim_unicode_space(text));
  if (input.text.empty()) return fail("Write the request to test.");
  if (!state.store) return fail("The library is not open.");

  input.prompts_folder = system_prompts_folder();
  // Read here just to prove that the prompt exists and has content; the parts are dropped, and the
  // run receives the folder and the id.
  const auto parts = core::prompts::read_custom_prompt(input.prompts_folder, prompt);
  if (!parts || parts->empty()) return fail("There is no system prompt \"" + prompt + "\".");
  input.prompt_id = std::move(prompt);

  TRY(endpoint, resolve_model_login(state, true, nullptr));
  input.model_name = model_name(state, endpoint);
  const auto clarifier = clarifier_for_user(state);
  // Masking is needed as soon as one of the two models calls for it, the tested one or the
  // clarifier; without a clarifier the first alone decides.
  input.privacy = endpoint_needs_privacy(state, endpoint.base_url) ||
                  (clarifier && endpoint_needs_privacy(state, clarifier->endpoint()));
  if (input.privacy) {
    // Sending the request unmasked is what privacy protection exists to prevent.
    if (!services.privacy_scrub) return fail(std::string(kNoPrivacyScrub));
    // A masking that fails ends the command here, before a run exists. On success the masked text
    // replaces the original, so the run never holds the original.
    TRY(masked, services.privacy_scrub(input.text));
    input.text = std::move(masked);
  }
  // Moved last, because the model name and the privacy check above still read it.
  input.endpoint = std::move(endpoint);
  input.parallel = parallel;
  input.language = language.value_or("");

  // The second busy test and the storing of the new handle happen within one hold of the slot, so
  // two simultaneous requests cannot both start a run.
  return session->turn.with([&](std::optional<TurnHandle>& turn) -> CommandResult {
    if (turn && !turn->completed()) return fail(std::string(kPromptTestBusy));
    // A finished handle is replaced, not stopped.
    TurnHandle handle;
    // The run outlives this call: it owns its input and a copy of the services, but refers to the
    // state, which must therefore outlive the run.
    handle.stop = ctx.runtime.spawn_cancellable(
        [&state, services, input = std::move(input), finished = handle.finished](std::stop_token stop) {
          FinishedMark mark{finished};
          // The callback lets the run report itself finished before it returns; the mark then
          // stores true a second time, which changes nothing.
          run_prompt_test(state, services, input, stop, [&finished] { finished->store(true); });
        });
    turn = std::move(handle);
    return nullptr;
  });
}

}  // namespace

void register_prompt_test_commands(Dispatcher& dispatcher, PromptTestServices services) {
  dispatcher.add(
      "test_prompts",
      args(arg<std::uint64_t>("task"), arg<std::string>("prompt"), arg<bool>("parallel"),
           arg<std::string>("text"), arg<std::optional<std::string>>("language")),
      [services = std::move(services)](CommandContext& ctx, std::uint64_t task, std::string prompt,
                                       bool parallel, std::string text, std::optional<std::string> language) {
        return test_prompts(ctx, services, task, std::move(prompt), parallel, std::move(text),
                            std::move(language));
      });
}

}  // namespace doskel::app
