/*
 * Turns the typed results of the gallery jobs into the JSON the gallery window reads. Both calls
 * pass on the library server's client while it is signed in, or none, and hand job errors back
 * unchanged.
 */
#include "app/gallery/gallery_listing.hpp"

#include "app/gallery/gallery_jobs.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"

namespace doskel::app {

Result<store::ojson> list_public_apps(AppState& state, const core::account::PublicQuery& query) {
  TRY(fetched, gallery_page_job(signed_in_library_client_or_none(state), query));
  store::ojson apps = store::ojson::array();
  for (const store::PublicApp& app : fetched.page.apps) apps.push_back(store::to_json(app));
  return store::ojson{
      {"apps", std::move(apps)},
      {"next", fetched.page.next ? store::ojson(*fetched.page.next) : store::ojson()},
      {"total", fetched.page.total},
      {"all", fetched.page.all},
      {"mine", fetched.page.mine},
      {"designs", fetched.page.designs},
      {"ratings", fetched.ratings},
      {"can_report", fetched.signed_in},
  };
}

Result<store::ojson> public_app_thumb(AppState& state, const std::string& owner, std::int64_t id) {
  TRY(picture, gallery_thumb_job(signed_in_library_client_or_none(state), owner, id));
  return picture ? store::ojson(*picture) : store::ojson();
}

}  // namespace doskel::app
