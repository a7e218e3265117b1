/*
 * Reads and changes how the app on a task's screen is shared. Each call first finds the app's id
 * through the task, then works on the library store by that id, so nothing here edits the
 * conversation itself. The switch checks for a server and the account's role before it looks up
 * the app or writes.
 */
#include "app/gallery/public_app.hpp"

#include "app/gallery/public_app_requests.hpp"
#include "app/library/library_gate.hpp"
#include "app/state/app_state.hpp"
#include "app/state/library_store.hpp"
#include "base/try.hpp"

namespace doskel::app {

namespace {

// A store's "false" means no live app was changed.
Result<void> changed_app(const Result<bool>& changed) {
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return fail(kAppGone);
  return {};
}

}  // namespace

Result<store::ojson> current_app_public(AppState& state, std::uint64_t task) {
  // The id is copied out so that the conversation's lock is released before the store is asked.
  std::optional<std::int64_t> app;
  {
    // While a turn holds the task its app may still change: the share
    // button asks again when the turn has shown it.
    auto held = task_session(state, task)->conversation_state.try_lock();
    if (held && (*held)->current_app) app = (*held)->current_app->id;
  }
  if (!app) return store::ojson();
  TRY(library, library_store(state));
  TRY(is_public, library->app_public(*app));
  return store::ojson(is_public);
}

Result<store::ojson> current_app_description(AppState& state, std::uint64_t task) {
  TRY(app, require_task_app(state, task));
  TRY(library, library_store(state));
  TRY(description, library->app_description(app));
  if (description) return store::ojson(*description);
  TRY(meta, library->meta(app));
  return store::ojson(meta ? gallery_first_request(meta->prompt) : std::string());
}

Result<store::ojson> set_current_app_public(AppState& state, std::uint64_t task, const PublicChoice& choice) {
  if (!state.api) return fail("Sharing needs a Doskel server: this library is only on this computer.");
  // The role matters only for sharing: a guest may still make an app private.
  if (choice.make_public && current_role(state) == store::AccountRole::Guest)
    return fail("Your account cannot share apps.");
  TRY(app, require_task_app(state, task));
  TRY(library, library_store(state));
  if (choice.make_public) {
    TRY_VOID(changed_app(library->set_app_prompts_public(app, choice.prompts)));
    if (choice.description) TRY_VOID(changed_app(library->set_app_description(app, *choice.description)));
    // The picture is optional: one that does not fit is passed over and a failed write is ignored,
    // whereas a failure with the prompts flag or the description stops the sharing.
    if (choice.thumb && gallery_picture_fits(*choice.thumb)) (void)library->set_app_thumb(app, choice.thumb);
  }
  TRY_VOID(changed_app(library->set_app_public(app, choice.make_public)));
  return store::ojson(choice.make_public);
}

}  // namespace doskel::app
