/*
 * Opens a built-in sample on a task's screen, by one of two routes. When the library can be
 * written, the sample's entry is found or created first and then shown like any saved app. When
 * the account client reports that nobody is signed in, the page is shown with a fresh conversation
 * and nothing is stored. Both routes give the caller the same answer, so it cannot tell from that
 * which one was taken.
 */
#include "app/commands/samples/sample_commands.hpp"

#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/library/samples/sample_catalogue.hpp"
#include "app/state/can_create_apps.hpp"
#include "app/library/open_library_app.hpp"
#include "app/library/opened_app.hpp"
#include "app/state/app_state.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

namespace {

// Shown when open_sample finds the task busy, before the sample is even looked up.
constexpr const char* kTurnRuns = "Still working on the previous request. Press Esc to stop it.";

// The sample's library app, found by its page or added with provider
// "sample".
Result<std::int64_t> kept_sample(AppState& state, const SampleApp& sample, const std::string& request) {
  if (!state.store) return fail("The library is not available.");
  const std::string html(sample.html);
  // The comparison is on the whole page, so opening the same sample again returns the existing
  // entry and adds no duplicate.
  auto found = state.store->find_by_html(html);
  if (!found) return std::unexpected(found.error());
  // The first star unwraps the result, the second the optional id inside it.
  if (*found) return **found;
  // Asked only when an entry has to be added, so a sample already in the library opens even for
  // someone who may not create apps.
  if (auto allowed = check_can_create_apps(state); !allowed) return std::unexpected(allowed.error());
  return state.store->insert_app(request, std::string(sample.title), html, "sample", "", "");
}

// Signed out of the account server the library cannot be written, so the
// page lives only on this task's screen.
void show_unsaved_sample(AppState& state, std::uint64_t task, const SampleApp& sample,
                         const std::string& request) {
  auto session = task_session(state, task);
  session->renew_session_name();
  // The lock is held to the end of the function, so the emptied conversation is not visible to
  // others before the sample is in it. show_library_app receives the locked state and must not
  // lock it again.
  auto held = session->conversation_state.lock();
  *held = ConversationState{};
  held->requests = {request};
  LibraryNotes notes{"sample_" + std::string(sample.id), "shown as a sample made earlier", "Showed a sample.",
                     request, "Showed a sample."};
  // The new session name sets this showing apart from earlier ones of the same sample, whose id
  // alone would be equal.
  notes.page_id = "sample_" + new_session_name();
  show_library_app(state, task, *held, std::string(sample.title), std::string(sample.html), {}, false, notes);
}

}  // namespace

void register_sample_commands(Dispatcher& dispatcher) {
  dispatcher.add(
      "open_sample", args(arg<std::uint64_t>("task"), arg<std::string>("sample"), arg<std::string>("prompt")),
      [](CommandContext& ctx, std::uint64_t task, std::string id, std::string prompt) -> CommandResult {
        AppState& state = ctx.state;
        if (task_is_busy(*task_session(state, task))) return fail(kTurnRuns);
        const auto sample = find_sample(id);
        if (!sample) return fail("Unknown sample.");
        const std::string trimmed(trim_unicode_space(prompt));
        // A blank prompt falls back to the title, so the conversation does not begin with an empty
        // request.
        const std::string request = trimmed.empty() ? std::string(sample->title) : trimmed;

        // Without an account client there is no sign-in to ask for, and the sample is kept. Only a
        // client that is signed out leads to the unsaved route.
        if (!state.api || state.api->is_signed_in()) {
          auto app = kept_sample(state, *sample, request);
          if (!app) return std::unexpected(app.error());
          SavedApp saved{*app, std::string(sample->title), std::string(sample->html), {}};
          show_app_in_task(state, task, saved, request, "");
        } else {
          show_unsaved_sample(state, task, *sample, request);
        }
        return opened_app_json({std::string(sample->title), request, ""});
      });
}

}  // namespace doskel::app
