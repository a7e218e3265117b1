/*
 * Turns the app on a task's screen into a page of the account's site. publish_current_app gathers
 * the app, the client, the pictures and the shared-data uid, and moves them into upload_site_page,
 * which asks the server which picture files it lacks and picks the page's form by the answer.
 * Files go up before the page that refers to them, and the library's notes are written after the
 * page is stored, so a failure on the way leaves the notes as they were.
 */
#include "app/publishing/site_publish.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/library/library_gate.hpp"
#include "app/publishing/shared_calls.hpp"
#include "app/state/account/web_signin.hpp"
#include "base/text/utf8.hpp"
#include "core/account/account_calls.hpp"
#include "core/account/site_calls.hpp"
#include "core/appfile/app_file.hpp"
#include "core/publishing/shared/shared_collections.hpp"

namespace doskel::app::publishing {

namespace {

namespace account = core::account;
namespace format = core::publishing;

// The declaration's collections and the server's relay are both needed for
// a page to get a shared-data space.
bool page_gets_space(std::string_view html, const ApiClient& client) {
  // A declaration that yields only an error has no "collections" and gets no space.
  const auto declared = format::parse_shared_collections(html);
  return declared && declared->is_object() && declared->contains("collections") &&
         client.gun_relay().has_value();
}

}  // namespace

// The same key as published_key, so the lookups in the other files find what publishing writes.
std::string published_marker(std::string_view slug) { return published_key(slug); }

std::vector<format::PagePicture> page_pictures(const std::vector<Picture>& pictures) {
  std::vector<format::PagePicture> out;
  out.reserve(pictures.size());
  for (const Picture& picture : pictures) {
    // std::visit needs one return type for all alternatives, which is why the lambda spells out
    // PictureOrigin. The last branch takes whatever type remains and reads its url, so a new kind
    // of source without that member will not compile.
    format::PictureOrigin origin = std::visit(
        [&](const auto& source) -> format::PictureOrigin {
          using Source = std::decay_t<decltype(source)>;
          if constexpr (std::is_same_v<Source, store::VFile>)
            return format::StoredPictureOrigin{source.id, source.created_at};
          else if constexpr (std::is_same_v<Source, FolderPicture>)
            return format::FolderPictureOrigin{source.folder, source.path, picture.time};
          else
            return format::WebPictureOrigin{source.url};
        },
        picture.source);
    out.push_back({std::move(origin), picture_name(picture.source), picture.data});
  }
  return out;
}

Result<store::SitePage> upload_site_page(SiteUpload upload) {
  // The upload is held by value, so its shared pointer keeps this client alive until the function
  // returns.
  ApiClient& client = *upload.client;
  const std::string html = core::appfile::parse_app_file(upload.stored_html).html;
  const std::string_view given_title = upload.title ? trim_unicode_space(*upload.title) : std::string_view();
  account::SitePageUpload page;
  // A title that is missing or only spaces falls back to the stored one.
  page.title = given_title.empty() ? upload.stored_title : std::string(given_title);
  // The page names a space only with both halves present; an owner without a uid is ignored.
  if (upload.gun_owner && upload.uid) page.gun = store::SiteSpace{*upload.gun_owner, *upload.uid};

  const std::vector<format::PagePicture> pictures = page_pictures(upload.pictures);
  auto prepared = format::prepare_site_files(pictures);
  if (!prepared) return std::unexpected(prepared.error());
  std::vector<std::string> hashes;
  for (auto& [sha256, size] : format::distinct_site_files(*prepared)) hashes.push_back(std::move(sha256));
  // Asked before the page is built, because the answer decides its form: no list means the server
  // keeps no site files and the pictures go inside the page. An empty list is different: the files
  // are all there and none is sent.
  auto missing = account::api_site_missing_files(client, hashes);
  if (!missing) return std::unexpected(missing.error());

  if (*missing) {
    auto built = format::publish_check_pictures(html, *prepared);
    if (!built) return std::unexpected(built.error());
    page.html = std::move(*built);
    for (const format::PictureBlob& blob : prepared->blobs) {
      // With files a, b and c and a missing list of just b, only b is sent.
      if (std::find(missing->value().begin(), missing->value().end(), blob.sha256) == missing->value().end())
        continue;
      // The first failed upload returns before the page is stored, so no page is put up that lacks
      // its files.
      if (auto sent = account::api_site_put_file(client, blob.sha256, blob.bytes); !sent)
        return std::unexpected(sent.error());
    }
    // Names all the page's files, including those the server already had.
    page.files = std::move(hashes);
  } else {
    auto records = format::prepare_inline_pictures(pictures);
    if (!records) return std::unexpected(records.error());
    auto built = format::publish_check_inline_pictures(html, *records);
    if (!built) return std::unexpected(built.error());
    page.html = std::move(*built);
  }
  return account::api_site_put_page(client, upload.slug, page);
}

Result<store::ojson> publish_current_app(AppState& state, Runtime& runtime, const PublishRequest& request) {
  auto app = require_task_app(state, request.task);
  if (!app) return std::unexpected(app.error());
  if (!state.store) return fail("The library is not available.");
  store::Store& library = *state.store;
  auto cached = library.get(*app);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) return fail(kAppGone);
  auto client = publish_web_client(state);
  if (!client) return std::unexpected(client.error());

  PictureLoader loader(state, runtime);
  // Loaded only after the app and the client are known to be there, so a signed-out call fails
  // before this work.
  auto pictures = loader.load_pictures(picture_keys_from_args(request.pictures, request.files));
  if (!pictures) return std::unexpected(pictures.error());

  const std::string slug(trim_unicode_space(request.slug));
  const std::string marker = published_marker(slug);
  // Failing to keep a uid does not stop the publish: the page goes up without a space and "app" is
  // null in the answer.
  auto made_uid = shared_app_uid(library, *app);
  const std::optional<std::string> uid = made_uid ? std::optional<std::string>(*made_uid) : std::nullopt;
  // A space needs the caller's owner, a kept uid, declared collections and a relay. This one flag
  // steers the upload, the space note and the answer, so the three agree.
  const bool space = request.gun_owner && uid && page_gets_space((*cached)->html, **client);

  SiteUpload upload{(*cached)->title,
                    (*cached)->html,
                    request.title,
                    std::move(*pictures),
                    *client,
                    uid,
                    space ? request.gun_owner : std::nullopt,
                    slug};
  auto published = upload_site_page(std::move(upload));
  if (!published) return std::unexpected(published.error());

  library.meta_set(marker, std::to_string(*app));
  library.meta_set(published_app_key(*app), published->slug);
  // Without a space, a note left by an earlier publish must go, or shared_data_location would keep
  // sending the page to its old space.
  if (space)
    library.meta_set(published_gun_key(published->slug), *request.gun_owner + "/" + *uid);
  else
    library.meta_delete(published_gun_key(published->slug));

  // "gun" is a plain true or false here, unlike in to_json of a listed page, where it is the space
  // itself or null.
  return store::ojson{{"slug", published->slug},
                      {"title", published->title},
                      {"published_at", published->published_at},
                      {"url", published->url ? store::ojson(*published->url) : store::ojson()},
                      {"app", uid ? store::ojson(*uid) : store::ojson()},
                      {"gun", space}};
}

Result<SiteProbe> probe_site(ApiClient& client) {
  auto info = account::api_site_info(client);
  if (!info) return std::unexpected(info.error());
  auto listed = account::api_site_missing_files(client, {});
  // Only a failed site question fails the probe; a failed files question reads as a server that
  // keeps no files.
  return SiteProbe{std::move(*info), listed && listed->has_value()};
}

}  // namespace doskel::app::publishing
