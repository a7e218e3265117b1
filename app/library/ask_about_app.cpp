#include "app/library/ask_about_app.hpp"

#include "app/state/events/explain_events.hpp"
#include "app/library/library_gate.hpp"
#include "app/state/app_state.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/llm/one_shot.hpp"
#include "core/pages/pretty_print_html.hpp"
#include "core/prompts/explain_prompt.hpp"
#include "store/text/app_title.hpp"

namespace doskel::app {
namespace {

constexpr const char* kGone = "That app is no longer in the library.";
constexpr std::size_t kNameCodeChars = 6000;
constexpr std::uint32_t kNameTokens = 2048;
constexpr std::uint32_t kExplainTokens = 16000;

struct AskedApp {
  store::AppSource source;
  core::llm::ModelEndpoint endpoint;
};

// The app on screen and the login a turn of the task would use. The task's
// lock is held only while the app is looked up.
Result<AskedApp> app_and_login(AppState& state, std::uint64_t task) {
  TRY(id, require_task_app(state, task));
  if (!state.store) return fail("The library is not available.");
  TRY(source, state.store->app_source(id, std::nullopt));
  if (!source) return fail(kGone);
  const std::shared_ptr<TaskSession> session = task_session(state, task);
  TRY(endpoint, resolve_model_login(state, true, session.get()));
  return AskedApp{std::move(*source), std::move(endpoint)};
}

// The text as it may leave this computer, logged when it had to be masked.
Result<std::string> masked_for(const ModelPrivacy& privacy, bool masked, std::uint64_t task,
                               std::string_view kind, const core::llm::ModelEndpoint& endpoint,
                               std::string text) {
  if (!masked) return text;
  TRY(scrubbed, privacy_scrub(privacy, text));
  if (privacy.log_request) privacy.log_request(task, kind, "", privacy_model_label(endpoint), scrubbed);
  return scrubbed;
}

}  // namespace

Result<std::string> suggest_app_name(AppState& state, const ModelPrivacy& privacy, std::uint64_t task) {
  TRY(asked, app_and_login(state, task));
  const store::AppSource& app = asked.source;
  std::string question = "Current name: " + app.title + "\nWhat it was built for: " + app.prompt +
                         "\n\nStart of its code:\n" + std::string(utf8_prefix(app.html, kNameCodeChars));
  const bool masked = privacy_applies(privacy, state, asked.endpoint);
  TRY(sent, masked_for(privacy, masked, task, "name", asked.endpoint, std::move(question)));
  TRY(reply,
      core::llm::llm_ask_once(asked.endpoint, core::llm::kSuggestAppNameSystem, sent, kNameTokens, true));
  std::string name = store::app_display_title(privacy_reveal(privacy, reply), "", "");
  if (name.empty()) return fail("The model did not suggest a name.");
  return name;
}

void emit_explain_text(ExplainStream& stream, std::string_view piece) {
  stream.text += piece;
  const std::string shown =
      stream.masked && stream.privacy ? privacy_reveal(*stream.privacy, stream.text) : stream.text;
  (void)emit_explain(stream.id, shown);
}

Result<std::string> explain_current_app(AppState& state, const ModelPrivacy& privacy, std::uint64_t task,
                                        const std::optional<std::string>& language,
                                        const std::string& stream) {
  TRY(asked, app_and_login(state, task));
  const store::AppSource& app = asked.source;
  std::string listing =
      core::prompts::compose_app_listing(app.title, app.prompt, core::pretty_print_html(app.html));
  const bool masked = privacy_applies(privacy, state, asked.endpoint);
  TRY(sent, masked_for(privacy, masked, task, "explain", asked.endpoint, std::move(listing)));
  const std::string system = core::prompts::compose_explain_prompt(language.value_or(""));

  ExplainStream shown{&privacy, masked, stream, {}};
  const core::llm::ChatMessage message{{core::llm::ContentPart::text(std::move(sent))},
                                       core::llm::Role::User};
  TRY(reply,
      core::llm::llm_complete_text(
          asked.endpoint, system, std::span<const core::llm::ChatMessage>(&message, 1),
          core::llm::forward_text_events([&](std::string_view piece) { emit_explain_text(shown, piece); }),
          kExplainTokens, false));
  return std::string(trim_unicode_space(privacy_reveal(privacy, reply)));
}

}  // namespace doskel::app
