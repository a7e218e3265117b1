#include "app/gallery/open_public_app.hpp"

#include <utility>

#include "app/agent/turn/saved_apps/saved_app_screen.hpp"
#include "app/gallery/gallery_jobs.hpp"
#include "app/gallery/public_app_requests.hpp"
#include "app/library/open_library_app.hpp"
#include "app/state/app_state.hpp"
#include "app/state/library_store.hpp"
#include "base/try.hpp"

namespace doskel::app {

namespace {

constexpr const char* kGalleryTurnRuns = "Still working on the previous request. Press Esc to stop it.";
constexpr const char* kNoLongerPublic = "That app is no longer public.";
constexpr const char* kCopiedClosing = "Copied from a shared app. It is in your library now.";

// The page goes on screen as a fresh conversation, as opening a library app
// does, but under an id of its own and with the gallery app's origin kept in
// the task instead of a library id.
void show_public_app_only(AppState& state, const PublicAppOpening& opening, const SavedApp& app,
                          const std::string& request) {
  auto session = task_session(state, opening.task);
  session->renew_session_name();
  auto held = session->conversation_state.lock();
  *held = ConversationState{};
  held->requests = {request};
  const LibraryNotes notes{"public_" + new_session_name(), "opened from the public gallery",
                           "Opened a shared app.", request, "Opened from the gallery of shared apps."};
  show_library_app(state, opening.task, *held, app.title, app.html, core::screen::clone_screen(app.layout),
                   false, notes);
  held->shown_gallery_app = ConversationState::GalleryOrigin{opening.owner, opening.id};
}

// The copy in the library: found by its page, else added with its windows.
// The picture and the origin notes are written either way; their failures
// do not keep the app off the screen.
Result<std::int64_t> keep_public_copy(store::Store& library, const PublicAppOpening& opening,
                                      const store::CachedApp& fetched, const std::string& request) {
  TRY(found, library.find_by_html(fetched.html));
  std::int64_t id = 0;
  if (found) {
    id = *found;
  } else {
    TRY(added, library.insert_app(request, fetched.title, fetched.html, "shared", "", ""));
    id = added;
    TRY_VOID(library.set_windows(id, fetched.windows));
  }
  if (opening.thumb && gallery_picture_fits(*opening.thumb)) (void)library.set_app_thumb(id, opening.thumb);
  library.meta_set("origin." + std::to_string(id), opening.owner + "/" + std::to_string(opening.id));
  if (const std::vector<std::string> requests = gallery_request_list(opening.prompt); !requests.empty())
    library.meta_set("shared_prompts." + std::to_string(id),
                     store::ojson{{"by", opening.by.value_or("")}, {"prompts", requests}}.dump());
  return id;
}

}  // namespace

Result<store::ojson> open_public_app(AppState& state, const PublicAppOpening& opening) {
  if (task_is_busy(*task_session(state, opening.task))) return fail(kGalleryTurnRuns);
  TRY(fetched, gallery_app_job(signed_in_library_client_or_none(state), opening.owner, opening.id));
  if (!fetched) return fail(kNoLongerPublic);
  std::string request = gallery_first_request(opening.prompt);
  if (request.empty()) request = fetched->title;
  SavedApp app = saved_app_from_cache(*fetched);

  const std::shared_ptr<ApiClient> library_client = state.api;
  if (library_client && !core::account::api_is_signed_in(*library_client)) {
    show_public_app_only(state, opening, app, request);
  } else {
    TRY(library, library_store(state));
    TRY(id, keep_public_copy(*library, opening, *fetched, request));
    app.id = id;
    TRY_VOID(open_app_in_task(state, opening.task, opening.window, app, request, kCopiedClosing));
  }
  return store::ojson{{"title", fetched->title}, {"prompt", request}, {"path", ""}};
}

}  // namespace doskel::app
