#include "core/publishing/page_format.hpp"

#include <set>
#include <type_traits>

#include "base/sha256.hpp"
#include "base/text/base64.hpp"
#include "core/publishing/pictures/picture_strip.hpp"

namespace doskel::core::publishing {
namespace {

using ojson = nlohmann::ordered_json;

std::string named_failure(std::string_view name, std::string_view reason) {
  return "\u201C" + std::string(name) + "\u201D: " + std::string(reason) + ".";
}

std::string too_large_reason(std::uint64_t size, std::uint64_t limit) {
  return "too large to publish (" + format_mebibytes(size) + "; the limit is " + format_mebibytes(limit) +
         ")";
}

std::string too_large_together(std::uint64_t sum, std::uint64_t limit) {
  return "The pictures are too large together (" + format_mebibytes(sum) + "; the limit is " +
         format_mebibytes(limit) + ").";
}

struct CleanedPicture {
  std::string mime;
  std::string bytes;
};

// The checks both ways share once the size of the loaded bytes passed.
Result<CleanedPicture> clean_page_picture(const PagePicture& picture) {
  const std::string_view bytes = picture.data ? std::string_view(*picture.data) : std::string_view();
  const auto mime = sniff_picture_type(bytes);
  if (!mime) return fail(named_failure(picture.name, kNotAPublishablePicture));
  auto cleaned = strip_picture_metadata(bytes);
  if (!cleaned) return fail(named_failure(picture.name, cleaned.error().message));
  return CleanedPicture{std::string(*mime), std::move(*cleaned)};
}

std::uint64_t loaded_size(const PagePicture& picture) { return picture.data ? picture.data->size() : 0; }

template <class Record>
ojson record_list(const std::vector<Record>& records) {
  ojson list = ojson::array();
  for (const Record& record : records) list.push_back(to_json(record));
  return list;
}

}  // namespace

ojson to_json(const StoredPictureRecord& r) {
  return ojson{
      {"id", r.id},        {"name", r.name}, {"mime", r.mime}, {"size", r.size}, {"created_at", r.created_at},
      {"sha256", r.sha256}};
}

ojson to_json(const FolderPictureRecord& r) {
  return ojson{{"folder", r.folder}, {"path", r.path},         {"mime", r.mime},
               {"size", r.size},     {"modified", r.modified}, {"sha256", r.sha256}};
}

ojson to_json(const WebPictureRecord& r) {
  return ojson{{"url", r.url}, {"mime", r.mime}, {"size", r.size}, {"sha256", r.sha256}};
}

ojson to_json(const InlinePictureRecord& r) {
  return ojson{
      {"id", r.id},    {"name", r.name}, {"mime", r.mime}, {"size", r.size}, {"created_at", r.created_at},
      {"data", r.data}};
}

Result<SitePictures> prepare_site_files(const std::vector<PagePicture>& pictures) {
  SitePictures out;
  std::set<std::string> seen;
  for (const PagePicture& picture : pictures) {
    if (const std::uint64_t size = loaded_size(picture); size > kMaxSitePictureBytes)
      return fail(named_failure(picture.name, too_large_reason(size, kMaxSitePictureBytes)));
    auto cleaned = clean_page_picture(picture);
    if (!cleaned) return std::unexpected(cleaned.error());
    std::string digest = sha256_hex(cleaned->bytes);
    const std::uint64_t size = cleaned->bytes.size();
    std::visit(
        [&](const auto& origin) {
          using Origin = std::decay_t<decltype(origin)>;
          if constexpr (std::is_same_v<Origin, StoredPictureOrigin>)
            out.stored.push_back({origin.id, picture.name, cleaned->mime, size, origin.created_at, digest});
          else if constexpr (std::is_same_v<Origin, FolderPictureOrigin>)
            out.folders.push_back({origin.folder, origin.path, cleaned->mime, size, origin.modified, digest});
          else
            out.fetched.push_back({origin.url, cleaned->mime, size, digest});
        },
        picture.origin);
    if (seen.insert(digest).second)
      out.blobs.push_back({std::move(digest), std::move(cleaned->bytes), std::move(cleaned->mime)});
  }
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> distinct_site_files(const SitePictures& records) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  std::set<std::string_view> seen;
  auto take = [&](const auto& list) {
    for (const auto& record : list)
      if (seen.insert(record.sha256).second) out.emplace_back(record.sha256, record.size);
  };
  take(records.stored);
  take(records.folders);
  take(records.fetched);
  return out;
}

Result<std::string> publish_check_pictures(std::string_view html, const SitePictures& records) {
  if (records.stored.empty() && records.folders.empty() && records.fetched.empty()) return std::string(html);
  const auto distinct = distinct_site_files(records);
  if (distinct.size() > kMaxSitePictures)
    return fail("A page can show up to " + std::to_string(kMaxSitePictures) + " pictures.");
  std::uint64_t sum = 0;
  for (const auto& file : distinct) sum += file.second;
  if (sum > kMaxSitePicturesTotal) return fail(too_large_together(sum, kMaxSitePicturesTotal));
  ojson block = ojson::object();
  if (!records.stored.empty()) block["files"] = record_list(records.stored);
  if (!records.folders.empty()) block["folders"] = record_list(records.folders);
  if (!records.fetched.empty()) block["fetched"] = record_list(records.fetched);
  return publish_embed_files(html, block);
}

Result<std::vector<InlinePictureRecord>> prepare_inline_pictures(const std::vector<PagePicture>& pictures) {
  std::vector<InlinePictureRecord> out;
  for (const PagePicture& picture : pictures) {
    const auto* stored = std::get_if<StoredPictureOrigin>(&picture.origin);
    if (!stored) return fail(named_failure(picture.name, kNotCarriedInline));
    if (const std::uint64_t size = loaded_size(picture); size > kMaxInlinePictureBytes)
      return fail(named_failure(picture.name, too_large_reason(size, kMaxInlinePictureBytes)));
    auto cleaned = clean_page_picture(picture);
    if (!cleaned) return std::unexpected(cleaned.error());
    out.push_back({stored->id, picture.name, std::move(cleaned->mime), cleaned->bytes.size(),
                   stored->created_at, encode_base64(cleaned->bytes)});
  }
  return out;
}

Result<std::string> publish_check_inline_pictures(std::string_view html,
                                                  const std::vector<InlinePictureRecord>& records) {
  if (records.empty()) return std::string(html);
  if (records.size() > kMaxInlinePictures)
    return fail("A page can carry up to " + std::to_string(kMaxInlinePictures) + " pictures.");
  std::uint64_t sum = 0;
  for (const InlinePictureRecord& record : records) sum += record.size;
  if (sum > kMaxInlinePicturesTotal) return fail(too_large_together(sum, kMaxInlinePicturesTotal));
  return publish_embed_files(html, ojson{{"files", record_list(records)}});
}

Result<std::string> publish_embed_files(std::string_view html, const ojson& block) {
  const std::string json = block.dump(-1, ' ', false, ojson::error_handler_t::replace);
  constexpr std::string_view kOpen = "<script type=\"application/json\" id=\"doskel-files\">";
  constexpr std::string_view kClose = "</script>\n";
  std::string page;
  page.reserve(html.size() + 1 + kOpen.size() + json.size() + json.size() / 16 + kClose.size());
  page.append(html);
  page.push_back('\n');
  page.append(kOpen);
  // Outside strings JSON has none of these characters, so every one is a
  // string's and its escape reads back the same.
  for (const char c : json) {
    switch (c) {
      case '<':
        page.append("\\u003c");
        break;
      case '>':
        page.append("\\u003e");
        break;
      case '&':
        page.append("\\u0026");
        break;
      default:
        page.push_back(c);
    }
  }
  page.append(kClose);
  if (page.size() > kMaxPageBytes)
    return fail("The page would be too large (" + format_mebibytes(page.size()) + "; the limit is " +
                format_mebibytes(kMaxPageBytes) + "). Choose fewer or smaller pictures.");
  return page;
}

}  // namespace doskel::core::publishing
