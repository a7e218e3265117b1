// The public gallery's talks with the account server. Each function is one
// job: it picks its client, makes its requests one after another and hands
// back a plain result or the error text the command answers unchanged. The
// gallery commands' rows run their bodies on the blocking pool, so a job is
// called in place there and never from the runtime's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/account/api_client.hpp"
#include "core/account/gallery_calls.hpp"
#include "core/archives/zip_archive_writer.hpp"
#include "store/store/records/account.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::store {
class Store;
}

namespace doskel::app {

struct AppState;

// The library server's client while it is signed in; none otherwise (a
// library here, or a server session that ended), when the gallery is the
// default server's.
std::shared_ptr<core::account::ApiClient> signed_in_library_client_or_none(const AppState& state);

// One page of the gallery, with what the client it came from says: whether
// its server takes ratings and whether it is signed in.
struct GalleryPage {
  store::PublicPage page;
  bool ratings = true;
  bool signed_in = false;
};
Result<GalleryPage> gallery_page_job(const std::shared_ptr<core::account::ApiClient>& library,
                                     const core::account::PublicQuery& query);

// GET .../thumb: the picture as the server keeps it; none on 404.
Result<std::optional<std::string>> gallery_thumb_job(const std::shared_ptr<core::account::ApiClient>& library,
                                                     const std::string& owner, std::int64_t id);

// GET /v1/public/apps/<owner>/<id>: none when the app is no longer public.
Result<std::optional<store::CachedApp>> gallery_app_job(
    const std::shared_ptr<core::account::ApiClient>& library, const std::string& owner, std::int64_t id);

// Every public app as an app-file entry of one archive, in gallery order,
// all dated `today`; apps gone between the listing and their fetch are
// left out. A failed page or app ends the job with its text.
Result<std::vector<core::archives::ZipEntry>> gallery_export_job(
    const std::shared_ptr<core::account::ApiClient>& library, const std::string& today);

}  // namespace doskel::app

namespace doskel::app {

// PUT (stars other than 0) or DELETE ".../ratings" with the given client;
// deleting a rating that is not there counts as done.
Result<void> gallery_rate_job(core::account::ApiClient& client, const std::string& owner, std::int64_t id,
                              std::int64_t stars, const std::string& comment);

// What the rating bar shows of a gallery app.
struct RatingLookup {
  std::string owner;
  std::int64_t id = 0;
  double rating = 0;
  std::int64_t ratings = 0;
  std::optional<store::AppRating> mine;
  bool own = false;
  std::optional<std::string> owner_name;
};

// For a library app (its "origin.<id>" note, else the account's own public
// app) or a shown gallery app's "<owner>/<id>": none on any failure.
std::optional<RatingLookup> current_rating_lookup(core::account::ApiClient& client, store::Store* library,
                                                  std::optional<std::int64_t> app,
                                                  const std::optional<std::string>& origin);

// A gallery app shown without a copy, asked of the default server's web
// client: none when that server takes no ratings or does not know the app.
Result<std::optional<RatingLookup>> gallery_rating_lookup(const std::string& owner, std::int64_t id);

}  // namespace doskel::app

namespace doskel::app {

// GET /v1/account/terms: none when the server keeps no terms.
Result<std::optional<store::TermsState>> gallery_terms_job(core::account::ApiClient& client);

// Agrees to the version of the terms the server names now; nothing when it
// keeps none.
Result<void> gallery_agree_job(core::account::ApiClient& client);

// POST .../report {reason, message, user_id (only when given and not empty)}.
Result<void> gallery_report_job(core::account::ApiClient& client, const std::string& owner, std::int64_t id,
                                const std::string& reason, const std::string& message,
                                const std::optional<std::string>& user_id);

}  // namespace doskel::app
