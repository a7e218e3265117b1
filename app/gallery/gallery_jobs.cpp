/*
 * Builds the gallery's requests to the account server and turns the answers into plain results.
 * The browsing and export jobs take an optional library client and let `gallery_api` settle which
 * client to use, while the rating, terms and report jobs send through a client the caller already
 * chose. Answers a user can expect, such as a missing picture or a withdrawn app, come back as an
 * empty optional or a plain sentence; other failures mostly go through `api_error_from_response`.
 * The jobs share no state of their own, and their requests run one after another on the calling
 * thread.
 */
#include "app/gallery/gallery_jobs.hpp"

#include <utility>

#include "app/gallery/public_app_requests.hpp"
#include "app/state/account/origin_info.hpp"
#include "app/state/account/session_keeping.hpp"
#include "core/account/account_calls.hpp"
#include "app/state/app_state.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/appfile/app_file.hpp"
#include "core/appfile/unique_app_file_name.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

namespace account = core::account;

// A client alone is not enough: one whose session has ended counts as none here, so callers pass
// null on to `gallery_api` instead of a client that is no longer signed in.
std::shared_ptr<ApiClient> signed_in_library_client_or_none(const AppState& state) {
  std::shared_ptr<ApiClient> client = state.api;
  if (client && account::api_is_signed_in(*client)) return client;
  return nullptr;
}

Result<GalleryPage> gallery_page_job(const std::shared_ptr<ApiClient>& library,
                                     const account::PublicQuery& query) {
  TRY(client, gallery_api(library));
  TRY(page, account::api_public_apps_page(*client, query));
  // Both flags come from the client that fetched the page, which need not be `library`, since that
  // may be null.
  return GalleryPage{std::move(page), client->ratings(), account::api_is_signed_in(*client)};
}

Result<std::optional<std::string>> gallery_thumb_job(const std::shared_ptr<ApiClient>& library,
                                                     const std::string& owner, std::int64_t id) {
  TRY(client, gallery_api(library));
  account::ApiRequest request;
  // The owner is encoded as one path segment, so a slash or question mark in it cannot change
  // which address is asked.
  request.path =
      "/v1/public/apps/" + account::percent_encode_segment(owner) + "/" + std::to_string(id) + "/thumb";
  auto answer = client->send(request);
  if (!answer) {
    // A 404 is an ordinary answer here, a tile without a picture, and must not reach the window as
    // an error.
    if (answer.error().status == 404) return std::optional<std::string>();
    return std::unexpected(account::api_error_from_response(*client, answer.error()));
  }
  // The picture travels on as a string inside a JSON value, which has to be valid UTF-8, so other
  // bytes are refused here.
  if (!is_valid_utf8(answer->body)) return fail("Failed to read the picture: the answer is not text.");
  return std::optional<std::string>(std::move(answer->body));
}

Result<std::optional<store::CachedApp>> gallery_app_job(const std::shared_ptr<ApiClient>& library,
                                                        const std::string& owner, std::int64_t id) {
  TRY(client, gallery_api(library));
  return account::api_public_app(*client, owner, std::to_string(id));
}

Result<std::vector<core::archives::ZipEntry>> gallery_export_job(const std::shared_ptr<ApiClient>& library,
                                                                 const std::string& today) {
  TRY(client, gallery_api(library));
  std::vector<store::PublicApp> listed;
  account::PublicQuery query;
  query.limit = 100;
  // Collects the whole listing before fetching any app. The first request carries no cursor and
  // later ones carry the `next` of the page before: pages answering "a", then "b", then none take
  // three requests.
  while (true) {
    TRY(page, account::api_public_apps_page(*client, query));
    for (store::PublicApp& app : page.apps) listed.push_back(std::move(app));
    // A server that names the cursor it was asked with would page forever.
    if (!page.next || page.next == query.cursor) break;
    // Moving `next` away has to come after the comparison above, which still needs the old cursor
    // and the new one side by side.
    query.cursor = std::move(page.next);
  }
  // Lives across the whole loop because two apps may share a title, while their entries sit in one
  // archive and need different names.
  core::appfile::UsedNames used;
  std::vector<core::archives::ZipEntry> entries;
  for (const store::PublicApp& listed_app : listed) {
    // The listing supplies the request chain and this fetch the title and the page, so an export
    // costs one request per listed app on top of the paging. An error here drops the entries
    // gathered so far; an app that is gone is just passed over.
    TRY(fetched, account::api_public_app(*client, listed_app.owner, std::to_string(listed_app.id)));
    if (!fetched) continue;
    const core::appfile::Meta meta{fetched->title, gallery_first_request(listed_app.prompt), today};
    entries.push_back({core::appfile::unique_app_file_name(fetched->title, used),
                       core::appfile::write_app_file(meta, fetched->html)});
  }
  return entries;
}

}  // namespace doskel::app

namespace doskel::app {

namespace {

std::string gallery_ratings_path(const std::string& owner, std::int64_t id) {
  return "/v1/public/apps/" + core::account::percent_encode_segment(owner) + "/" + std::to_string(id) +
         "/ratings";
}

}  // namespace

// Zero stars stands for taking the rating back and sends no body, so `comment` is ignored then.
// Any other number is sent as given, without a range check on this side.
Result<void> gallery_rate_job(ApiClient& client, const std::string& owner, std::int64_t id,
                              std::int64_t stars, const std::string& comment) {
  core::account::ApiRequest request;
  request.path = gallery_ratings_path(owner, id);
  if (stars != 0) {
    request.method = "PUT";
    request.body = store::ojson{{"stars", stars}, {"comment", comment}}.dump();
  } else {
    request.method = "DELETE";
  }
  auto answer = client.send(request);
  // Only a removal may meet a 404 and still succeed, because the rating is then absent as wanted.
  // When setting one, a 404 is reported like other failures.
  if (!answer && !(stars == 0 && answer.error().status == 404))
    return std::unexpected(core::account::api_error_from_response(client, answer.error()));
  return {};
}

// Works out owner and id first, then reads the ratings. A library app given together with its
// store takes precedence over `origin`, which is replaced by the app's own note even when that
// note is absent.
std::optional<RatingLookup> current_rating_lookup(ApiClient& client, store::Store* library,
                                                  std::optional<std::int64_t> app,
                                                  const std::optional<std::string>& origin) {
  RatingLookup found;
  std::optional<std::string> where = origin;
  if (app && library) {
    auto noted = library->meta_get("origin." + std::to_string(*app));
    // Two levels of absence: a failed read ends the lookup, while a successful read without a note
    // goes on to the account's own app.
    if (!noted) return std::nullopt;
    where = *noted;
    if (!where) {
      // Not copied from the gallery: the account's own app, when it is public.
      auto is_public = library->app_public(*app);
      if (!is_public || !*is_public) return std::nullopt;
      // Public apps are addressed by owner and id, so an own app needs the account's id, which the
      // library does not supply here.
      auto me = core::account::api_auth_me(client);
      if (!me || !*me) return std::nullopt;
      found.owner = (*me)->id;
      found.id = *app;
      found.own = true;
    }
  }
  if (!found.own) {
    if (!where) return std::nullopt;
    const auto parsed = parse_origin(*where);
    if (!parsed) return std::nullopt;
    found.owner = std::string(parsed->owner);
    found.id = parsed->id;
  }
  auto ratings = core::account::api_app_ratings(client, found.owner, found.id);
  if (!ratings) return std::nullopt;
  double sum = 0;
  for (const store::AppRating& rating : *ratings) {
    sum += static_cast<double>(rating.stars);
    if (rating.mine && !found.mine) found.mine = rating;
  }
  found.ratings = static_cast<std::int64_t>(ratings->size());
  // Ratings of 5, 4 and 3 stars give 12 / 3 = 4. With no ratings the result is 0, which avoids
  // dividing zero by zero.
  found.rating = ratings->empty() ? 0 : sum / static_cast<double>(ratings->size());
  // The name is an extra: if this request fails, the lookup still returns its ratings without one.
  // For an own app it is not asked.
  if (!found.own)
    if (auto info = core::account::api_public_app_info(client, found.owner, found.id); info && *info)
      found.owner_name = (*info)->owner_name;
  return found;
}

// Takes the rating and count from the app's public record instead of averaging single ratings, so
// `mine` stays empty. The check for rating support comes first and saves the request when there is
// none.
Result<std::optional<RatingLookup>> gallery_rating_lookup(const std::string& owner, std::int64_t id) {
  TRY(client, gallery_api(nullptr));
  if (!client->ratings()) return std::optional<RatingLookup>();
  TRY(info, core::account::api_public_app_info(*client, owner, id));
  if (!info) return std::optional<RatingLookup>();
  RatingLookup found{owner, id, info->rating, info->ratings, std::nullopt, false, info->owner_name};
  return std::optional<RatingLookup>(std::move(found));
}

}  // namespace doskel::app

namespace doskel::app {

namespace {

// The server's own words for a refusal, or `fallback` when it gave none.
Error gallery_refusal(const core::account::ApiFailure& failure, const char* fallback) {
  // A body of nothing but white space counts as no words, so the user never gets a blank message.
  if (!failure.body_readable || trim_unicode_space(failure.body).empty()) return Error(fallback);
  return Error(failure.body);
}

}  // namespace

Result<std::optional<store::TermsState>> gallery_terms_job(ApiClient& client) {
  return core::account::api_terms_state(client);
}

// Two requests: one learns the current version, the next agrees to exactly that one. The server
// may move to newer terms in between, so a refusal of the version is told as changed terms.
Result<void> gallery_agree_job(ApiClient& client) {
  TRY(terms, core::account::api_terms_state(client));
  if (!terms) return {};
  core::account::ApiRequest request;
  request.method = "PUT";
  request.path = "/v1/account/terms";
  request.body = store::ojson{{"version", terms->current}}.dump();
  auto answer = client.send(request);
  if (answer) return {};
  const long status = answer.error().status;
  if (status == 400 || status == 409 || status == 422)
    return std::unexpected(
        gallery_refusal(answer.error(), "The terms have changed since. Read them again to agree."));
  return std::unexpected(core::account::api_error_from_response(client, answer.error()));
}

Result<void> gallery_report_job(ApiClient& client, const std::string& owner, std::int64_t id,
                                const std::string& reason, const std::string& message,
                                const std::optional<std::string>& user_id) {
  core::account::ApiRequest request;
  request.method = "POST";
  request.path = "/v1/public/apps/" + core::account::percent_encode_segment(owner) + "/" +
                 std::to_string(id) + "/report";
  store::ojson body{{"reason", reason}, {"message", message}};
  if (user_id && !user_id->empty()) body["user_id"] = *user_id;
  request.body = body.dump();
  auto answer = client.send(request);
  if (answer) return {};
  const long status = answer.error().status;
  // These statuses are about the report or its app, so the server's own words are preferred.
  // Others, such as a 500, get the general error text.
  if (status == 400 || status == 404 || status == 422)
    return std::unexpected(gallery_refusal(answer.error(), "That app is no longer public."));
  return std::unexpected(core::account::api_error_from_response(client, answer.error()));
}

}  // namespace doskel::app
