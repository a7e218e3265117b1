// A published page: the app's HTML followed by one JSON block (the script
// element "doskel-files") that names the pictures the page shows. Pictures
// are checked, cleaned of hidden details and hashed here, and become either
// records of files the site keeps (uploaded once per distinct digest) or
// records that carry the picture inside the page. Each way has its limits;
// a limit is broken only by a value above it. Pure; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::core::publishing {

inline constexpr std::uint64_t kMaxSitePictureBytes = 10'485'760;
inline constexpr std::uint64_t kMaxInlinePictureBytes = 3'145'728;
inline constexpr std::size_t kMaxSitePictures = 200;
inline constexpr std::size_t kMaxInlinePictures = 40;
inline constexpr std::uint64_t kMaxSitePicturesTotal = 52'428'800;
inline constexpr std::uint64_t kMaxInlinePicturesTotal = 5'242'880;
inline constexpr std::uint64_t kMaxPageBytes = 8'388'608;

inline constexpr std::string_view kNotCarriedInline =
    "this server cannot carry pictures from shared folders or the web. Untick it";

// Where a loaded picture came from, as far as the block tells it.
struct StoredPictureOrigin {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
};
struct FolderPictureOrigin {
  std::string folder;
  std::string path;
  std::int64_t modified = 0;  // 0 when unknown
};
struct WebPictureOrigin {
  std::string url;
};
using PictureOrigin = std::variant<StoredPictureOrigin, FolderPictureOrigin, WebPictureOrigin>;

// A picture loaded for a page: `name` is its display name, which every
// message and a stored picture's record use.
struct PagePicture {
  PictureOrigin origin;
  std::string name;
  std::shared_ptr<const std::string> data;
};

struct StoredPictureRecord {
  std::int64_t id = 0;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::int64_t created_at = 0;
  std::string sha256;
  bool operator==(const StoredPictureRecord&) const = default;
};

struct FolderPictureRecord {
  std::string folder;
  std::string path;
  std::string mime;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::string sha256;
  bool operator==(const FolderPictureRecord&) const = default;
};

struct WebPictureRecord {
  std::string url;
  std::string mime;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const WebPictureRecord&) const = default;
};

struct InlinePictureRecord {
  std::int64_t id = 0;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::int64_t created_at = 0;
  std::string data;  // the cleaned bytes in standard Base64
  bool operator==(const InlinePictureRecord&) const = default;
};

// One site file: the cleaned bytes that are hashed are the ones uploaded.
struct PictureBlob {
  std::string sha256;
  std::string bytes;
  std::string mime;
};

struct SitePictures {
  std::vector<PictureBlob> blobs;  // one per distinct digest, first appearance first
  std::vector<StoredPictureRecord> stored;
  std::vector<FolderPictureRecord> folders;
  std::vector<WebPictureRecord> fetched;
};

nlohmann::ordered_json to_json(const StoredPictureRecord& record);
nlohmann::ordered_json to_json(const FolderPictureRecord& record);
nlohmann::ordered_json to_json(const WebPictureRecord& record);
nlohmann::ordered_json to_json(const InlinePictureRecord& record);

// Every picture checked (at most 10 MB loaded, a PNG, JPEG, GIF or WebP),
// cleaned and hashed, in order; the first failure is "“<name>”: <reason>.".
Result<SitePictures> prepare_site_files(const std::vector<PagePicture>& pictures);

// (digest, cleaned size) once per digest: stored, folder, then web records.
std::vector<std::pair<std::string, std::uint64_t>> distinct_site_files(const SitePictures& records);

// The page with the block of site-file records; the HTML alone when there
// are none. At most 200 distinct pictures of 50 MB together.
Result<std::string> publish_check_pictures(std::string_view html, const SitePictures& records);

// Stored files only, each at most 3 MB loaded, cleaned and in Base64.
Result<std::vector<InlinePictureRecord>> prepare_inline_pictures(const std::vector<PagePicture>& pictures);

// The page carrying its pictures; the HTML alone when there are none. At
// most 40 records (equal ones each counted) of 5 MB together.
Result<std::string> publish_check_inline_pictures(std::string_view html,
                                                  const std::vector<InlinePictureRecord>& records);

// The HTML, a newline and the block as a JSON script element, escaped so no
// text inside can close it; at most 8 MB in all.
Result<std::string> publish_embed_files(std::string_view html, const nlohmann::ordered_json& block);

}  // namespace doskel::core::publishing
