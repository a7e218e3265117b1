#include "core/connectors/plugin/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace doskel::core::connectors::plugin {
namespace {

constexpr const char* kUserAgent = "Brisel/0.9.3";

struct Transfer {
  std::string body;
  std::stop_token stop;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::size_t room = kMaxAnswerBytes + 1 - transfer->body.size();
  transfer->body.append(data, std::min(bytes, room));
  // Past the limit: stop reading; the caller refuses the answer by its size.
  return transfer->body.size() > kMaxAnswerBytes ? 0 : bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct PluginHttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

PluginHttpClient::PluginHttpClient(PluginHttpOptions options)
    : shared_(std::make_unique<Shared>()), options_(std::move(options)) {
  global_init();
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

PluginHttpClient::~PluginHttpClient() {
  if (shared_->share) curl_share_cleanup(shared_->share);
}

Result<PluginHttpAnswer> PluginHttpClient::send(const PluginHttpRequest& request,
                                                std::stop_token stop) const {
  if (stop.stop_requested()) return std::unexpected(Error::cancelled());
  CURL* easy = curl_easy_init();
  if (!easy) return fail("The HTTP client could not be started.");
  Transfer transfer;
  transfer.stop = stop;

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // curl drops a header with nothing after the colon; this form sends it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  headers = curl_slist_append(headers, "Expect:");
  curl_slist* resolve = nullptr;
  for (const std::string& entry : options_.resolve) resolve = curl_slist_append(resolve, entry.c_str());

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total.count()));
  // The server's own encoding of the body is undone, so the size limit
  // counts what is decoded.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (!options_.extra_ca_file.empty()) {
    // The file replaces curl's bundle; the system's folder of roots stays.
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.extra_ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // An empty body still says so, for servers that want a length.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(easy);
  PluginHttpAnswer answer;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);

  if (stop.stop_requested()) return std::unexpected(Error::cancelled());
  const bool too_large = code == CURLE_WRITE_ERROR && transfer.body.size() > kMaxAnswerBytes;
  if (code != CURLE_OK && !too_large)
    return fail("The request failed: " + std::string(error_text[0] ? error_text : curl_easy_strerror(code)) +
                ".");
  answer.body = std::move(transfer.body);
  return answer;
}

std::shared_ptr<const PluginHttpClient> plugin_http_client() {
  // A function-local static is made once, even when the first calls race.
  static const auto* client =
      new std::shared_ptr<const PluginHttpClient>(std::make_shared<PluginHttpClient>());
  return *client;
}

}  // namespace doskel::core::connectors::plugin
