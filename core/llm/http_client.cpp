#include "core/llm/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::core::llm {
namespace {

bool is_header_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

struct Transfer {
  const HttpHandlers* handlers = nullptr;
  std::stop_token stop;
  CURL* easy = nullptr;
  HttpHead head;
  bool head_sent = false;
  bool stopped_by_handler = false;
  // When a byte last went out or came in (head or body), or the connection
  // was made.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  curl_off_t uploaded = 0;

  void send_head() {
    if (head_sent) return;
    head_sent = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    if (handlers->on_head) handlers->on_head(head);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->head.content_type.reset();  // a new head (after an interim answer)
  } else if (iequals_prefix(line, "content-type:")) {
    std::string_view value = line.substr(13);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    transfer->head.content_type = std::string(value);
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stop.stop_requested()) return 0;
  transfer->last_byte = std::chrono::steady_clock::now();
  transfer->send_head();
  if (transfer->handlers->on_chunk && !transfer->handlers->on_chunk(std::string_view(data, size * count))) {
    transfer->stopped_by_handler = true;
    return 0;
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  // A long upload of a large request is no silence.
  if (uploaded > transfer->uploaded) {
    transfer->uploaded = uploaded;
    transfer->last_byte = std::chrono::steady_clock::now();
  }
  return transfer->stop.stop_requested() ? 1 : 0;
}

constexpr const char* kModelUserAgent = "Brisel/0.9.3";

// Whether the connection stands: until then the connect limit applies.
bool connected(CURL* easy) {
  curl_off_t connect_time = 0;
  return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0;
}

// A plain sentence first, for the person; curl's own text after it, for
// whoever has to find out what happened.
std::string transport_failure_text(CURLcode code, const std::string& technical) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      return "The model's service could not be reached (" + technical + ").";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return "A secure connection to the model's service could not be made (" + technical + ").";
    default:
      return "The connection to the model's service broke off (" + technical + ").";
  }
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void HttpRequest::add_header(std::string name, std::string value) {
  if (failure) return;
  for (unsigned char c : value) {
    if (!is_header_value_byte(c)) {
      failure = "The value of the header " + name +
                " cannot be sent: it holds a line break or another control character.";
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

std::string idle_limit_text(std::chrono::milliseconds idle) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
  const std::string span = seconds >= 1 ? std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                                        : std::to_string(idle.count()) + " milliseconds";
  return "The model sent nothing for " + span + ", so the request was stopped. Try again.";
}

HttpClient::HttpClient(HttpLimits limits) : shared_(std::make_unique<Shared>()), limits_(limits) {
  global_init();
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  if (shared_->share) curl_share_cleanup(shared_->share);
}

Result<void> HttpClient::send(const HttpRequest& request, std::stop_token stop,
                              const HttpHandlers& handlers) {
  if (request.failure) return fail(*request.failure);
  if (stop.stop_requested()) return std::unexpected(Error::cancelled());

  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return fail("The HTTP client could not be started.");
  }
  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.stop = stop;
  transfer.easy = easy;

  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // curl drops a header written with nothing after the colon; the
    // semicolon form sends it with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // Without this curl would wait for "100 Continue" before sending big bodies.
  header_list = curl_slist_append(header_list, "Expect:");

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kModelUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_multi_add_handle(multi, easy);

  CURLcode result = CURLE_OK;
  bool cancelled = false;
  bool idle = false;
  bool was_connected = false;
  const auto wait_ms = static_cast<int>(std::clamp<std::int64_t>(limits_.idle.count(), 1, 1000));
  {
    // A stop request wakes the wait below at once instead of at its timeout.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (true) {
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (!running) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        break;
      }
      // The connect limit is curl's; once connected, silence is ours to end.
      if (!was_connected && connected(easy)) {
        was_connected = true;
        transfer.last_byte = std::chrono::steady_clock::now();
      }
      if (was_connected && std::chrono::steady_clock::now() - transfer.last_byte >= limits_.idle) {
        idle = true;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
  if (stop.stop_requested()) cancelled = true;
  if (!cancelled && !transfer.stopped_by_handler && result == CURLE_OK) transfer.send_head();
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(header_list);

  if (cancelled) return std::unexpected(Error::cancelled());
  if (idle) return fail(idle_limit_text(limits_.idle));
  if (transfer.stopped_by_handler) return {};
  if (result != CURLE_OK)
    return fail(
        transport_failure_text(result, error_text[0] ? std::string(error_text) : curl_easy_strerror(result)));
  return {};
}

std::shared_ptr<HttpClient> shared_http_client() {
  static auto* client = new std::shared_ptr<HttpClient>(std::make_shared<HttpClient>());
  return *client;
}

HttpClient& endpoint_client(const ModelEndpoint& endpoint) {
  if (endpoint.client) return *endpoint.client;
  static const auto fallback = shared_http_client();
  return *fallback;
}

void apply_llm_auth_headers(HttpRequest& request, const ModelEndpoint& endpoint, bool use_bearer) {
  if (use_bearer && endpoint.api_key) request.add_header("Authorization", "Bearer " + *endpoint.api_key);
  if (endpoint.session_id && !request.failure) request.add_header("x-opencode-session", *endpoint.session_id);
}

}  // namespace doskel::core::llm
