/*
 * Sends one HTTP request with libcurl and returns its status, headers and body as JSON. WebClient
 * keeps a share handle through which separate requests reuse connections, DNS answers and TLS
 * sessions. exec_http_request checks the method and headers, then makes a fresh handle and a fresh
 * Exchange for every hop; the callbacks fill the Exchange while the transfer runs, and the loop
 * afterwards chooses between an error, another hop and the final answer. A redirect is followed
 * only within the origin of the first address.
 */
#include "app/tools/exec/web_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

namespace doskel::app::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Brisel/0.9.3";

// These are the characters HTTP permits in a method or header name; space, colon and control
// characters are not among them.
bool token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return token_char(c); });
}

bool valid_header_value(std::string_view value) {
  // A line break would let a value start another header line, and a NUL would cut it short, since
  // libcurl takes each line as a C string.
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool printable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Plain char may be signed, so a byte such as 0xE9 has to become 233 before the range test.
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // libcurl delivers header lines with their line ending, so the end loses CR and LF as well as
  // blanks.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* parsed = curl_url();
  std::optional<Origin> out;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    Origin origin;
    bool ok = true;
    for (auto [part, field] :
         std::array<std::pair<CURLUPart, std::string*>, 3>{{{CURLUPART_SCHEME, &origin.scheme},
                                                            {CURLUPART_HOST, &origin.host},
                                                            {CURLUPART_PORT, &origin.port}}}) {
      char* value = nullptr;
      if (curl_url_get(parsed, part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) {
        ok = false;
        break;
      }
      *field = lower(value);
      curl_free(value);
    }
    if (ok) out = origin;
  }
  curl_url_cleanup(parsed);
  return out;
}

// The state of a single hop, written by the callbacks during the transfer and read by the loop
// once it is over.
struct Exchange {
  std::uint64_t max_body = 0;
  std::stop_token stop;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_done = false;
  std::optional<std::uint64_t> declared;  // Content-Length of the final head
  std::string body;
  std::uint64_t received = 0;
  bool too_large_at_once = false;
};

// Called by libcurl for each header line. It must return the full length even for a line it
// ignores, as another count aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response head (after 1xx or a redirect) replaces the last.
    exchange.headers.clear();
    exchange.head_done = false;
    exchange.declared.reset();
    return line.size();
  }
  if (trim(line).empty()) {
    exchange.head_done = true;
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name = lower(trim(line.substr(0, colon)));
  std::string value(trim(line.substr(colon + 1)));
  if (name == "content-length") {
    std::uint64_t length = 0;
    // A length counts only if it is all digits: "120" is built up as 1, 12, 120, while "12a" or an
    // empty value leaves declared unset.
    bool digits = !value.empty();
    for (char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
      for (char c : value) length = length * 10 + std::uint64_t(c - '0');
      exchange.declared = length;
    }
  }
  exchange.headers.emplace_back(std::move(name), std::move(value));
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  // When the declared length is already over the limit, the transfer is stopped at the first piece
  // instead of being read to its end. A HEAD answer has no body and so never gets here, whatever
  // length it declares.
  if (exchange.received == 0 && exchange.declared && *exchange.declared > exchange.max_body) {
    exchange.too_large_at_once = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Counting goes on past the limit so that the error can name the full size. With a limit of 10
  // and two pieces of 6 bytes, the first is kept, then 12 exceeds 10 and the body is emptied.
  exchange.received += bytes;
  // Past the limit the answer is the error text: the rest is only counted.
  if (exchange.received <= exchange.max_body)
    exchange.body.append(data, bytes);
  else
    exchange.body.clear();
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort, which is how a stop request ends a transfer that is
  // under way.
  return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

std::string failure_text(std::string_view kind, const std::string& url, CURLcode code, const char* detail) {
  std::string text = std::string(kind) + " for url (" + url + ")";
  text += ": ";
  // The error buffer stays empty when libcurl has no detail to give, and then the general text for
  // the code is used.
  text += (detail && *detail) ? detail : curl_easy_strerror(code);
  return text;
}

}  // namespace

struct WebClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by the value libcurl passes to the callbacks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The access mode is ignored, so readers exclude one another too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

// The locks are registered before any data is shared. libcurl keeps the address of Shared as user
// data, and holding it by unique_ptr keeps that address fixed.
WebClient::WebClient(WebClientLimits limits) : shared_(std::make_unique<Shared>()), limits_(limits) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// The cleanup takes the locks, so it must run while shared_ still exists. No request may still be
// using the handle by then.
WebClient::~WebClient() { curl_share_cleanup(shared_->share); }

void* WebClient::share_handle() const { return shared_->share; }

Result<ojson> exec_http_request(WebClient& client, const HttpRequestArgs& args, std::stop_token stop) {
  if (!is_token(args.method)) return fail("invalid HTTP method");
  const auto& limits = client.limits();

  std::vector<std::string> header_lines;
  if (args.headers && args.headers->is_object()) {
    // nlohmann's object keeps its members sorted by name.
    for (const auto& [name, value] : args.headers->items()) {
      // Members that are not strings are skipped without an error, as is a headers value that is
      // not an object.
      if (!value.is_string()) continue;
      const std::string text = value.get<std::string>();
      if (!is_token(name) || !valid_header_value(text))
        return fail("builder error for url (" + args.url + "): invalid header \"" + name + "\"");
      header_lines.push_back(name + ": " + text);
    }
  }
  auto has_header = [&](std::string_view wanted) {
    return std::any_of(header_lines.begin(), header_lines.end(), [&](const std::string& line) {
      // The line's name is lower-cased before comparing, so wanted must be given in lower case.
      return lower(line.substr(0, line.find(':'))) == wanted;
    });
  };
  // libcurl would add these on its own when a body is sent.
  if (args.body && !has_header("content-type")) header_lines.push_back("Content-Type:");
  if (!has_header("expect")) header_lines.push_back("Expect:");

  // Every redirect is compared with this first origin, not with the hop before it.
  const auto approved = origin_of(args.url);
  if (!approved) return fail("builder error for url (" + args.url + "): the address cannot be parsed");

  // One deadline covers all hops, so redirects cannot extend the total time.
  const auto deadline = Clock::now() + limits.request_timeout;
  std::string url = args.url;
  std::string method = args.method;
  std::optional<std::string> body = args.body;

  for (int redirects = 0;; ++redirects) {
    CURL* easy = curl_easy_init();
    if (!easy) return fail("builder error for url (" + url + ")");
    curl_slist* list = nullptr;
    for (const auto& line : header_lines) list = curl_slist_append(list, line.c_str());
    Exchange exchange;
    exchange.max_body = limits.max_body_bytes;
    exchange.stop = stop;
    std::array<char, CURL_ERROR_SIZE> detail{};

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    curl_easy_setopt(easy, CURLOPT_SHARE, client.share_handle());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect_timeout.count()));
    // Zero would mean no time limit to libcurl, so a deadline already passed by 50 ms gives 1 ms,
    // not 0 or -50.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max<long long>(1, left.count())));
    // libcurl must not follow redirects itself, or the origin check below would be bypassed.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Requests run on pool threads, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
    // Without this libcurl does not call the progress function, and a stop request would go
    // unnoticed during the transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail.data());
    if (method == "HEAD") {
      // This makes libcurl expect no body; merely naming the method HEAD would leave it waiting
      // for one.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body) {
      // A GET with a body is named explicitly, because setting POSTFIELDS turns the request into a
      // POST.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      // The explicit size lets the body contain NUL bytes. libcurl does not copy the data, so body
      // must stay unchanged until the transfer is over.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    }

    const CURLcode code = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &exchange.status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    // The address belongs to the handle and has to be copied before the cleanup.
    const std::string next = location ? location : "";
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);

    // A stop and an oversized answer both surface as libcurl errors too, so they are tested before
    // the code to get their own result.
    if (stop.stop_requested()) return std::unexpected(Error::cancelled());
    if (exchange.too_large_at_once)
      return fail("Response is too large (" + std::to_string(*exchange.declared) + " bytes).");
    if (code != CURLE_OK) {
      // A finished response head means the failure came while the body was being read.
      const char* kind = exchange.head_done ? "error decoding response body" : "error sending request";
      return fail(failure_text(kind, url, code, detail.data()));
    }

    const bool redirect = exchange.status >= 300 && exchange.status < 400 && !next.empty();
    // A redirect to another origin is not followed but returned as the answer, with its 3xx status
    // and headers. Going from https to http on the same host counts as another origin, and so does
    // an address that cannot be parsed.
    if (redirect && origin_of(next) == approved) {
      if (redirects == kMaxRedirects)
        return fail("error following redirect for url (" + next + "): too many redirects");
      // The browsers' rule: a 303, and a 301 or 302 after a POST, continue as GET without a body.
      if ((exchange.status == 303 && method != "HEAD") ||
          ((exchange.status == 301 || exchange.status == 302) && method == "POST")) {
        // A POST answered with 302 goes on as GET, whereas a PUT answered with 302, or anything
        // answered with 307, keeps its method and body.
        method = "GET";
        body.reset();
      }
      url = next;
      continue;
    }

    // Reached by bodies that declared no length over the limit but still grew past it.
    if (exchange.received > limits.max_body_bytes)
      return fail("Response is too large (" + std::to_string(exchange.received) + " bytes).");
    // The map sorts the names and holds one value for each, so of a repeated header the last
    // printable value remains.
    std::map<std::string, std::string> kept;
    for (auto& [name, value] : exchange.headers)
      if (printable_value(value)) kept[name] = value;
    ojson headers = ojson::object();
    for (auto& [name, value] : kept) headers[name] = value;
    ojson out = ojson::object();
    out["body"] = encode_content(exchange.body, args.base64);
    out["headers"] = std::move(headers);
    out["status"] = exchange.status;
    return out;
  }
}

}  // namespace doskel::app::tools
