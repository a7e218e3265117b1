/*
 * Turns picture keys into picture bytes for publishing, from library files, shared folders or the
 * web. parse_picture_key makes a typed source out of a key, and PictureLoader looks in the cache,
 * reads or fetches on a miss, converts HEIC to JPEG and caches the result. File reads, web fetches
 * and conversion are handed to the runtime's blocking jobs and waited for. Web requests are
 * checked by URL and by connected address at each redirect, under one deadline and one size limit.
 */
#include "app/publishing/picture_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <nlohmann/json.hpp>

#include "app/agent/tools/exec/web_request.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "app/library/pictures/upload_picture_calls.hpp"
#include "app/platform/fetch/http_client.hpp"
#include "app/platform/runtime/blocking_job.hpp"
#include "app/platform/runtime/os_error.hpp"
#include "base/text/ascii.hpp"
#include "core/net/transfer.hpp"
#include "core/upload_picture/picture_bytes.hpp"
#include "core/web/public_address.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app::publishing {
namespace {

constexpr std::string_view kNotOnThePublicWeb = "it is not on the public web";
constexpr std::string_view kNotCarried = "it is not a picture a page can carry";
constexpr std::string_view kTooLarge = "it is too large";
constexpr int kHeicSide = 2560;  // asked of convert_heic_to_jpg by "fit"
constexpr int kHeicQuality = 85;

// Malformed keys, unknown files and unsupported types all give this same answer.
auto picture_gone() { return fail(std::string(kPictureGone)); }

// “<name>”: <reason>. (the reason's own full stop not doubled)
std::string named_failure(const std::string& name, std::string_view reason) {
  std::string text = "\u201C" + name + "\u201D: " + std::string(reason);
  if (!text.ends_with('.')) text += '.';
  return text;
}

// Reads a whole decimal number with an optional sign. from_chars takes no leading plus, so it is
// stripped first: "+5" gives 5 and "-5" gives -5. Empty text, a lone "-", spaces, trailing letters
// and values beyond 64 bits give none.
std::optional<std::int64_t> key_number(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const std::string_view unsigned_part = digits.starts_with('-') ? digits.substr(1) : digits;
  if (unsigned_part.empty() || unsigned_part.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct FolderFile {
  std::string bytes;
  std::int64_t time = 0;
};

// Opened without waiting (a pipe must not hold the job), then judged by
// what was opened, so nothing can be swapped in between.
Result<FolderFile> read_folder_picture(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_error_text(errno));
  // Closes the descriptor on every return below, including the early failures.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat details {};
  if (::fstat(fd, &details) != 0) return fail(os_error_text(errno));
  // Directories, pipes and devices are refused here, and the size is limited before the buffer is
  // sized from it.
  if (!S_ISREG(details.st_mode) || std::uint64_t(details.st_size) > kMaxLoadedPictureBytes)
    return fail(std::string(kNotCarried));
  FolderFile out;
  out.time = std::int64_t(details.st_mtim.tv_sec);
  out.bytes.resize(std::size_t(details.st_size));
  std::size_t filled = 0;
  // read may return less than asked, so it repeats until the size seen by fstat is filled. Bytes
  // appended to the file since then are not read.
  while (filled < out.bytes.size()) {
    const ssize_t got = ::read(fd, out.bytes.data() + filled, out.bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;  // shrunk while read
    filled += std::size_t(got);
  }
  // If the file shrank, the unread tail is cut off: 1000 bytes expected and 600 read leaves 600,
  // not 400 trailing zeros.
  out.bytes.resize(filled);
  return out;
}

// One answer of the web as the picture loader reads it.
struct WebExchange {
  std::optional<std::uint64_t> declared;
  std::string body;
  bool too_large = false;
  // Set by the peer check, so that a refusal can be told from an ordinary connection failure.
  bool peer_refused = false;
};

// Called once per header line. One transfer can carry several header blocks, such as an interim
// answer before the final one, so a status line forgets the length declared by the block before
// it.
void read_picture_header(WebExchange& exchange, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    exchange.declared.reset();
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || ascii_lower(line.substr(0, colon)) != "content-length") return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  // The length counts only if the whole value is one number; "12, 12" stops at the comma and is
  // ignored. The body is still measured as it arrives.
  if (error == std::errc() && end == value.data() + value.size() && !value.empty())
    exchange.declared = length;
}

}  // namespace

// The reverse of parse_picture_key. File 12 becomes "file:12"; a folder picture is written as a
// JSON array, so slashes, colons or quotes in either part cannot blur where the folder ends and
// the path begins.
std::string picture_key(const PictureSource& source) {
  if (const auto* file = std::get_if<store::VFile>(&source)) return "file:" + std::to_string(file->id);
  if (const auto* folder = std::get_if<FolderPicture>(&source))
    return "folder:" + nlohmann::json::array({folder->folder, folder->path}).dump();
  return "web:" + std::get<WebPicture>(source).url;
}

Result<PictureSource> parse_picture_key(AppState& state, std::string_view key) {
  // Four characters is the length of "web:", the shortest prefix.
  if (key.size() < 4) return picture_gone();
  if (key.starts_with("file:")) {
    const auto id = key_number(key.substr(5));
    if (!id || !state.store) return picture_gone();
    auto file = state.store->vfile_get(*id);
    if (!file || !is_publishable_mime(*file)) return picture_gone();
    return PictureSource(std::move(*file));
  }
  if (key.starts_with("folder:")) {
    const auto parsed = nlohmann::json::parse(key.substr(7), nullptr, /*allow_exceptions=*/false);
    // Extra array elements are ignored. Whether the folder is shared and the path allowed is
    // decided later, in load_picture.
    if (!parsed.is_array() || parsed.size() < 2 || !parsed[0].is_string() || !parsed[1].is_string())
      return picture_gone();
    return PictureSource(FolderPicture{parsed[0].get<std::string>(), parsed[1].get<std::string>()});
  }
  if (key.starts_with("web:")) {
    const std::string_view url = key.substr(4);
    // Only the scheme is checked here, in lower case; whether the address is public is judged when
    // it is fetched.
    if (!url.starts_with("https://") && !url.starts_with("http://")) return picture_gone();
    return PictureSource(WebPicture{std::string(url)});
  }
  return picture_gone();
}

// Either sign is enough, the extension or the type, so a file with a vague type is still
// recognised by its name. The prefix test also takes longer types such as "image/heic-sequence".
bool is_heic_vfile(const store::VFile& file) {
  const std::string extension = store::file_extension_lower(file.name);
  const std::string mime = ascii_lower(file.mime);
  return extension == "heic" || extension == "heif" || mime.starts_with("image/heic") ||
         mime.starts_with("image/heif");
}

// The four plain types must match exactly, in lower case. HEIC is accepted because load_picture
// converts it.
bool is_publishable_mime(const store::VFile& file) {
  return file.mime == "image/jpeg" || file.mime == "image/png" || file.mime == "image/gif" ||
         file.mime == "image/webp" || is_heic_vfile(file);
}

std::string stored_picture_name(const store::VFile& file) {
  if (!is_heic_vfile(file)) return file.name;
  // Only the last extension is replaced: "a.b.heic" becomes "a.b.jpg", and a name without a dot
  // just gains ".jpg".
  const auto dot = file.name.rfind('.');
  return (dot == std::string::npos ? file.name : file.name.substr(0, dot)) + ".jpg";
}

std::string picture_name(const PictureSource& source) {
  if (const auto* file = std::get_if<store::VFile>(&source)) return stored_picture_name(*file);
  if (const auto* folder = std::get_if<FolderPicture>(&source)) return folder->folder + "/" + folder->path;
  return std::get<WebPicture>(source).url;
}

std::vector<std::string> picture_keys_from_args(const std::optional<std::vector<std::string>>& pictures,
                                                const std::optional<std::vector<std::int64_t>>& files) {
  // A given list wins even when it is empty; the file ids are then ignored.
  if (pictures) return *pictures;
  std::vector<std::string> keys;
  if (files)
    for (const std::int64_t id : *files) keys.push_back("file:" + std::to_string(id));
  return keys;
}

// Returns a copy made under the lock, so a later eviction does not affect the caller. The bytes
// sit behind a shared pointer and are not copied.
std::optional<Picture> PictureCache::find(const std::string& key) {
  std::lock_guard guard(lock_);
  for (const auto& [entry_key, picture] : entries_)
    if (entry_key == key) return picture;
  return std::nullopt;
}

void PictureCache::put(const std::string& key, Picture picture) {
  std::lock_guard guard(lock_);
  // Removing the old entry first keeps each key unique and moves a replaced picture to the back.
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  entries_.emplace_back(key, std::move(picture));
  // Each put adds at most one entry, so dropping one is enough. The front is the entry stored
  // longest ago; find does not move entries, so being used does not keep a picture in.
  if (entries_.size() > kPictureCacheEntries) entries_.pop_front();
}

PictureCache& picture_cache() {
  static PictureCache cache;
  return cache;
}

// Adds the size for library files, so file 12 with 3400 bytes gives "file:12:3400" and a change of
// size misses the old entry.
std::string picture_cache_key(const PictureSource& source) {
  if (const auto* file = std::get_if<store::VFile>(&source))
    return picture_key(source) + ":" + std::to_string(file->size);
  return picture_key(source);
}

// File ids mean something only within one library, so its kind and location come first, then a
// newline. The content hash at the end tells apart contents of equal size under the same id.
std::string library_picture_cache_key(store::Store* library, const PictureSource& source) {
  std::string key = library ? library->store_kind() + ":" + library->store_location() : std::string();
  key += '\n';
  key += picture_cache_key(source);
  if (const auto* file = std::get_if<store::VFile>(&source)) key += ":" + file->sha256;
  return key;
}

// Keeps references to the state, the runtime and the cache, which must outlive the loader.
PictureLoader::PictureLoader(AppState& state, Runtime& runtime, PictureCache& cache,
                             PictureLoaderLimits limits)
    : state_(state), runtime_(runtime), cache_(cache), limits_(std::move(limits)) {}

// Follows redirects itself, one transfer per hop, so that every new URL passes may_ask before
// anything is sent to it. Addresses listed in allowed_local_peers are let through both checks.
Result<std::string> PictureLoader::fetch_web_picture(const std::string& start) {
  const auto allowed = [this](const std::string& host_port) {
    return limits_.allowed_local_peers.contains(host_port);
  };
  const auto may_ask = [&](const std::string& url) {
    if (core::may_be_public_web_address(url)) return true;
    const auto host_port = core::web_address_host_port(url);
    return host_port && allowed(*host_port);
  };
  CURLSH* share = state_.web ? static_cast<CURLSH*>(state_.web->share_handle()) : nullptr;
  // Fixed once for the whole chain, so a row of slow redirects cannot stretch the total time.
  const auto deadline = std::chrono::steady_clock::now() + limits_.web_time_limit;
  std::string url = start;
  for (int redirects = 0;; ++redirects) {
    if (!may_ask(url)) return fail(named_failure(url, kNotOnThePublicWeb));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    core::net::TransferSetup setup;
    setup.url = url;
    setup.user_agent = core::net::kUserAgent;
    // Once the deadline has passed the rest is zero or negative, and to libcurl a zero timeout
    // means no limit. The floor makes it 1 ms, so the transfer fails quickly instead.
    setup.total_timeout = std::chrono::milliseconds(std::max<long long>(1, left.count()));
    setup.shape.http_get = true;
    // Declared before the transfer, whose callbacks refer to it, and new for each hop, so no
    // length, body or flag carries over from a redirect.
    WebExchange exchange;
    // A name that looks public can still resolve to a private address, so the address actually
    // connected to is judged as well.
    setup.accept_peer = [&](const std::string& address, long port) {
      const bool ok = core::is_public_ip_address(address) || allowed(address + ":" + std::to_string(port));
      if (!ok) exchange.peer_refused = true;
      return ok;
    };
    core::net::TransferHandlers handlers;
    handlers.on_header_line = [&](std::string_view line) { read_picture_header(exchange, line); };
    handlers.on_body = [&](std::string_view chunk) {
      // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and 8
      // bytes held, a chunk of 3 is more than the 2 left and stops the transfer. A declared length
      // over the limit stops it at the first chunk.
      if ((exchange.declared && *exchange.declared > kMaxLoadedPictureBytes) ||
          chunk.size() > kMaxLoadedPictureBytes - exchange.body.size()) {
        exchange.too_large = true;
        return false;
      }
      exchange.body.append(chunk);
      return true;
    };
    core::net::Transfer transfer(setup, std::move(handlers), share);
    if (!transfer) return fail(named_failure(start, "the web request could not be made"));
    const CURLcode code = transfer.run().code;
    // Both flags are read before the curl code: stopping from a callback also makes curl report an
    // error, and its general text would hide the real reason.
    if (exchange.peer_refused) return fail(named_failure(url, kNotOnThePublicWeb));
    if (exchange.too_large) return fail(named_failure(start, kTooLarge));
    if (code != CURLE_OK) return fail(named_failure(start, transfer.failure_detail(code)));
    const long status = transfer.status();
    const std::string next = transfer.redirect_url();
    if (status >= 300 && status < 400 && !next.empty()) {
      // Counting starts at zero, so a limit of 3 would allow four requests, and a redirect in the
      // fourth answer fails. A redirect status without a target skips this block and fails as a
      // bad status.
      if (redirects == tools::kMaxRedirects)
        return fail(named_failure(start, "it is behind too many redirects"));
      url = next;
      continue;
    }
    if (status < 200 || status > 299)
      return fail(named_failure(start, "the web answered " + http::status_text(status)));
    return std::move(exchange.body);
  }
}

// On a miss it loads by kind of source, converts if needed and stores the result. Failures are not
// cached, so the next call tries again.
Result<Picture> PictureLoader::load_picture(const PictureSource& source) {
  const std::string cache_key = library_picture_cache_key(state_.store.get(), source);
  if (auto cached = cache_.find(cache_key)) {
    // The record asked about names the picture (its name may have changed).
    cached->source = source;
    return std::move(*cached);
  }
  const std::string name = picture_name(source);

  // The time stays 0 for web pictures; library files use their creation time and folder files
  // their modification time.
  Picture picture{source, nullptr, 0};
  std::string bytes;
  if (const auto* file = std::get_if<store::VFile>(&source)) {
    auto data = state_.store ? state_.store->vfile_data(file->id) : std::nullopt;
    if (!data) return fail(std::string(kPictureWithoutData));
    bytes.assign(data->begin(), data->end());
    picture.time = file->created_at;
  } else if (const auto* folder = std::get_if<FolderPicture>(&source)) {
    const auto folders = state_.store ? state_.store->folders() : std::vector<store::Folder>{};
    // Turns the folder name and relative path into a real path, or refuses, before the disk is
    // touched for the picture.
    auto target = sysop::resolve_shared_folder(folders, folder->folder, folder->path);
    if (!target) return fail(named_failure(name, target.error().message));
    auto read =
        await_blocking<FolderFile>(runtime_, [path = target->path] { return read_folder_picture(path); });
    if (!read) return fail(named_failure(name, read.error().message));
    bytes = std::move(read->bytes);
    picture.time = read->time;
  } else {
    const std::string url = std::get<WebPicture>(source).url;
    auto fetched = await_blocking<std::string>(runtime_, [this, url] { return fetch_web_picture(url); });
    if (!fetched) return std::unexpected(fetched.error());
    bytes = std::move(*fetched);
  }

  const auto* file = std::get_if<store::VFile>(&source);
  // The bytes are tested too, because folder and web pictures have no file record and a name or
  // type may not match the content.
  if ((file && is_heic_vfile(*file)) || core::is_heic_data(bytes)) {
    // The bytes are moved into the job, leaving the local string without usable content; it is
    // refilled from the JPEG or the function returns.
    auto jpeg = await_blocking<std::string>(runtime_, [heic = std::move(bytes)] {
      return convert_heic_to_jpg(heic, /*fit=*/true, kHeicQuality);
    });
    if (!jpeg) return fail(named_failure(name, jpeg.error().message));
    bytes = std::move(*jpeg);
  }
  picture.data = std::make_shared<const std::string>(std::move(bytes));
  // Stored after conversion, so a hit needs neither a read nor another conversion. The cache and
  // the caller share the same read-only bytes.
  cache_.put(cache_key, picture);
  return picture;
}

// Loads one at a time, keeping the order of the keys, and gives all or nothing: the first failure
// ends the call and drops the pictures already loaded. Those stay in the cache until evicted, so a
// retry can reuse them.
Result<std::vector<Picture>> PictureLoader::load_pictures(const std::vector<std::string>& keys) {
  std::vector<Picture> pictures;
  pictures.reserve(keys.size());
  for (const std::string& key : keys) {
    auto source = parse_picture_key(state_, key);
    if (!source) return std::unexpected(source.error());
    auto picture = load_picture(*source);
    if (!picture) return std::unexpected(picture.error());
    pictures.push_back(std::move(*picture));
  }
  return pictures;
}

}  // namespace doskel::app::publishing
