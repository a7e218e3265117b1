// Where a picture of a published page comes from (a stored file, a file in
// a shared folder, an address on the web), the key that names it between
// the back end and the front end, and the loading of its bytes: HEIC and
// HEIF photos become JPGs, and the last 12 pictures loaded are kept.
//
// The loads run on a task of the asynchronous runtime (a worker or a test
// thread, never the main thread): the library is read in place, the
// folder's file and the web's answer and the HEIC conversion on the
// blocking pool. A web picture is fetched only from the public web: an
// address of this computer or its network is refused before anything is
// sent, on the address, on each redirect and on the address connected to,
// so a page cannot have a service of the person's network published.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "store/store/records/files.hpp"

namespace doskel::app {
class Runtime;
}

namespace doskel::app::publishing {

inline constexpr std::string_view kPictureGone = "A picture you chose is no longer there.";
inline constexpr std::string_view kPictureWithoutData = "A picture you chose is missing its data.";
// 30 MiB: the most a picture of a page may weigh when it is loaded.
inline constexpr std::uint64_t kMaxLoadedPictureBytes = 31'457'280;
inline constexpr std::size_t kPictureCacheEntries = 12;

struct FolderPicture {
  std::string folder;
  std::string path;  // relative, "/"-separated
  bool operator==(const FolderPicture&) const = default;
};

struct WebPicture {
  std::string url;  // begins "http://" or "https://"
  bool operator==(const WebPicture&) const = default;
};

using PictureSource = std::variant<store::VFile, FolderPicture, WebPicture>;

struct Picture {
  PictureSource source;
  // Shared with the cache, never copied; JPG bytes after a HEIC conversion.
  std::shared_ptr<const std::string> data;
  // Unix seconds: the stored file's creation, the folder file's change (0
  // when unknown), 0 for the web.
  std::int64_t time = 0;
};

// "file:42", "folder:[\"Photos\",\"a/b.png\"]", "web:https://…".
std::string picture_key(const PictureSource& source);
// The source a key names, or kPictureGone. A stored file must exist and be
// publishable (is_publishable_mime); a folder key is not checked further.
Result<PictureSource> parse_picture_key(AppState& state, std::string_view key);

// The name extended by "heic"/"heif", or a MIME type beginning
// "image/heic"/"image/heif" (letter case aside).
bool is_heic_vfile(const store::VFile& file);
// Exactly image/jpeg, image/png, image/gif or image/webp, or HEIC.
bool is_publishable_mime(const store::VFile& file);
// The stored name; a HEIC one ends in ".jpg" in place of its extension.
std::string stored_picture_name(const store::VFile& file);
// The stored name, "<folder>/<path>", or the address: every error names it.
std::string picture_name(const PictureSource& source);

// `pictures` when given, else "file:<id>" for each of `files`, else none.
std::vector<std::string> picture_keys_from_args(const std::optional<std::vector<std::string>>& pictures,
                                                const std::optional<std::vector<std::int64_t>>& files);

// The last pictures loaded, oldest first, one entry per key, at most 12.
// Any thread; the lock is held for a look-up or an insertion only.
class PictureCache {
 public:
  std::optional<Picture> find(const std::string& key);
  void put(const std::string& key, Picture picture);

 private:
  std::mutex lock_;
  std::deque<std::pair<std::string, Picture>> entries_;
};

// The process's one cache, made on first use.
PictureCache& picture_cache();

// A stored file's cache key carries its size, so a file whose size changed
// is loaded again.
std::string picture_cache_key(const PictureSource& source);
// The key the loader keeps a picture under: the library it was read from
// (its kind and place) and, for a stored file, its content digest too, so
// that the same id and size in another library, or in a library replaced
// in place, is never answered with this one's bytes.
std::string library_picture_cache_key(store::Store* library, const PictureSource& source);

struct PictureLoaderLimits {
  // For the whole web request, body included.
  std::chrono::milliseconds web_time_limit = std::chrono::seconds(30);
  // "host:port" of peers off the public web that may still be asked
  // (the tests' servers on 127.0.0.1); never filled from a setting.
  std::set<std::string> allowed_local_peers;
};

class PictureLoader {
 public:
  PictureLoader(AppState& state, Runtime& runtime, PictureCache& cache = picture_cache(),
                PictureLoaderLimits limits = {});

  // The picture, or the error text a person reads: “<name>”: <reason>.
  Result<Picture> load_picture(const PictureSource& source);
  // Every key parsed and loaded in turn; the first failure ends the work.
  Result<std::vector<Picture>> load_pictures(const std::vector<std::string>& keys);

 private:
  Result<std::string> fetch_web_picture(const std::string& url);

  AppState& state_;
  Runtime& runtime_;
  PictureCache& cache_;
  PictureLoaderLimits limits_;
};

}  // namespace doskel::app::publishing
