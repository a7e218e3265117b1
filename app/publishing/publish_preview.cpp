/*
 * Builds the HTML a task's app would be published as, parks it in the state as the preview page
 * and returns that page's id with the picture records. The chosen pictures are loaded first, then
 * prepared either as blobs with separate records or as inline records, and the same branch
 * produces the checked HTML. A second entry point turns one picture key into a data address and
 * touches neither the task nor the preview page.
 */
#include "app/publishing/publish_preview.hpp"

#include <map>
#include <utility>

#include "app/library/library_gate.hpp"
#include "app/publishing/picture_sources.hpp"
#include "app/publishing/site_publish.hpp"
#include "base/text/base64.hpp"
#include "core/appfile/app_file.hpp"
#include "core/publishing/page_format.hpp"
#include "core/publishing/pictures/picture_strip.hpp"

namespace doskel::app::publishing {
namespace {

namespace format = core::publishing;

// The record as the page carries it, with the cleaned bytes added last.
store::ojson with_data(store::ojson record, const std::map<std::string, std::string>& data_by_sha) {
  // The record must already hold a text sha256. A digest with no blob gives empty data, not an
  // error.
  const auto found = data_by_sha.find(record["sha256"].get<std::string>());
  record["data"] = found == data_by_sha.end() ? std::string() : found->second;
  return record;
}

}  // namespace

Result<store::ojson> publish_preview(AppState& state, Runtime& runtime, const PreviewRequest& request) {
  auto app = require_task_app(state, request.task);
  if (!app) return std::unexpected(app.error());
  if (!state.store) return fail("The library is not available.");
  auto cached = state.store->get(*app);
  if (!cached) return std::unexpected(cached.error());
  // Two levels of result: the outer one fails when the read fails, the inner one is empty when the
  // app no longer exists.
  if (!*cached) return fail(kAppGone);

  PictureLoader loader(state, runtime);
  auto loaded = loader.load_pictures(picture_keys_from_args(request.pictures, request.files));
  if (!loaded) return std::unexpected(loaded.error());
  const std::vector<format::PagePicture> pictures = page_pictures(*loaded);
  const std::string html = core::appfile::parse_app_file((*cached)->html).html;

  store::ojson files = store::ojson::array(), folders = store::ojson::array(),
               fetched = store::ojson::array();
  std::string page;
  // Kept pictures come back sorted into stored, folder and web records.
  if (request.kept) {
    auto prepared = format::prepare_site_files(pictures);
    if (!prepared) return std::unexpected(prepared.error());
    auto built = format::publish_check_pictures(html, *prepared);
    if (!built) return std::unexpected(built.error());
    page = std::move(*built);
    // Blobs are encoded once per digest, so records that share a digest reuse the same text.
    std::map<std::string, std::string> data_by_sha;
    for (const format::PictureBlob& blob : prepared->blobs)
      data_by_sha.emplace(blob.sha256, encode_base64(blob.bytes));
    for (const auto& record : prepared->stored)
      files.push_back(with_data(format::to_json(record), data_by_sha));
    for (const auto& record : prepared->folders)
      folders.push_back(with_data(format::to_json(record), data_by_sha));
    for (const auto& record : prepared->fetched)
      fetched.push_back(with_data(format::to_json(record), data_by_sha));
  } else {
    // Inline records go into files whatever their source, so folders and fetched stay empty arrays
    // here.
    auto records = format::prepare_inline_pictures(pictures);
    if (!records) return std::unexpected(records.error());
    auto built = format::publish_check_inline_pictures(html, *records);
    if (!built) return std::unexpected(built.error());
    page = std::move(*built);
    for (const auto& record : *records) files.push_back(format::to_json(record));
  }
  // Reached after every check has passed, so a failed request leaves the earlier preview page in
  // place.
  std::string id = state.pages.set_preview_page(std::move(page));
  return store::ojson{{"id", std::move(id)},
                      {"files", std::move(files)},
                      {"folders", std::move(folders)},
                      {"fetched", std::move(fetched)}};
}

Result<std::string> publish_picture_preview(AppState& state, Runtime& runtime, const std::string& key) {
  auto source = parse_picture_key(state, key);
  if (!source) return std::unexpected(source.error());
  PictureLoader loader(state, runtime);
  auto picture = loader.load_picture(*source);
  if (!picture) return std::unexpected(picture.error());
  const std::string& bytes = *picture->data;
  // Exactly 3 MiB still passes. Base64 turns 3 bytes into 4 characters, so 3,145,728 bytes become
  // 4,194,304.
  if (bytes.size() > kMaxThumbnailBytes) return fail("The picture is too large to publish.");
  // The type comes from the bytes themselves, not from a name or a stored MIME type.
  const auto type = format::sniff_picture_type(bytes);
  if (!type) return fail("It is not a PNG, JPEG, GIF or WebP picture.");
  return "data:" + std::string(*type) + ";base64," + encode_base64(bytes);
}

}  // namespace doskel::app::publishing
