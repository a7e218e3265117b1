/*
 * Joins the gallery's ratings to the account server through the ApiClient reached from AppState.
 * Leaving a rating fails with a message when there is no client or its server has ratings off,
 * while the reading calls answer an empty list or null. The lookup for a task first copies the
 * app's identity out under the conversation lock and goes on only after releasing it.
 */
#include "app/gallery/ratings.hpp"

#include <optional>
#include <utility>

#include "app/gallery/gallery_jobs.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"

namespace doskel::app {

namespace {

// `mine` and `owner_name` become null when absent, so their keys are there in each answer.
store::ojson rating_answer(const RatingLookup& found) {
  return store::ojson{
      {"owner", found.owner},
      {"id", found.id},
      {"rating", found.rating},
      {"ratings", found.ratings},
      {"mine", found.mine ? store::to_json(*found.mine) : store::ojson()},
      {"own", found.own},
      {"owner_name", found.owner_name ? store::ojson(*found.owner_name) : store::ojson()},
  };
}

}  // namespace

Result<store::ojson> rate_public_app(AppState& state, const std::string& owner, std::int64_t id,
                                     std::int64_t stars, const std::string& comment) {
  const std::shared_ptr<ApiClient> client = state.api;
  if (!client) return fail("Ratings need a Doskel server.");
  if (!client->ratings()) return fail("Ratings are turned off on this server.");
  TRY_VOID(gallery_rate_job(*client, owner, id, stars, comment));
  return store::ojson();
}

Result<store::ojson> list_app_ratings(AppState& state, const std::string& owner, std::int64_t id) {
  const std::shared_ptr<ApiClient> client = signed_in_library_client_or_none(state);
  store::ojson list = store::ojson::array();
  if (!client || !client->ratings()) return list;
  TRY(ratings, core::account::api_app_ratings(*client, owner, id));
  for (const store::AppRating& rating : ratings) list.push_back(store::to_json(rating));
  return list;
}

Result<store::ojson> current_app_rating(AppState& state, std::uint64_t task) {
  // At most one of the two gets set: a current app wins, and the shown gallery app counts only
  // without one.
  std::optional<std::int64_t> app;
  std::optional<ConversationState::GalleryOrigin> shown;
  {
    // A running turn holds the task for its whole length; the rating bar
    // asks again once the turn has put its app on screen.
    auto held = task_session(state, task)->conversation_state.try_lock();
    if (!held) return store::ojson();
    if ((*held)->current_app)
      app = (*held)->current_app->id;
    else
      shown = (*held)->shown_gallery_app;
  }
  if (const std::shared_ptr<ApiClient> client = signed_in_library_client_or_none(state)) {
    if (!client->ratings() || (!app && !shown)) return store::ojson();
    std::optional<std::string> origin;
    // Owner "ann" with id 7 gives "ann/7"; with a current app the origin stays empty and the
    // lookup has the app's id instead.
    if (shown) origin = shown->owner + "/" + std::to_string(shown->id);
    const auto found = current_rating_lookup(*client, state.store.get(), app, origin);
    return found ? rating_answer(*found) : store::ojson();
  }
  // Without a signed-in library client only a shown gallery app can be looked up; a current app
  // gives null here.
  if (!state.api || !shown) return store::ojson();
  TRY(found, gallery_rating_lookup(shown->owner, shown->id));
  return found ? rating_answer(*found) : store::ojson();
}

}  // namespace doskel::app
