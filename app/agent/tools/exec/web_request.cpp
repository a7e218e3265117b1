/*
 * Sends one HTTP request through libcurl and answers with the body, headers and status as JSON.
 * The method and headers are checked first and the origin of the given address is noted; then a
 * loop runs one transfer per hop, following a redirect only while that origin stays the same. Each
 * hop fills a new Exchange through the header and body callbacks, which also enforce the size
 * limit as data arrives. All hops share one deadline, and their transfers use the share owned by
 * the WebClient, which therefore has to outlive the request.
 */
#include "app/agent/tools/exec/web_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include "base/text/ascii.hpp"
#include "core/net/transfer.hpp"

namespace doskel::app::tools {
namespace {

using Clock = std::chrono::steady_clock;

// The characters HTTP allows in a token, the form of both methods and header names. The parameter
// is unsigned because std::isalnum is undefined for negative values.
bool token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return token_char(c); });
}

// A CR or LF would end the header line early and turn the rest of the value into a line of its
// own; a NUL would cut it short as a C string.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Stricter than valid_header_value and used for response headers: a value with any byte outside
// tab and printable ASCII is left out of the answer.
bool printable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line endings are stripped only at the back, because header lines arrive with theirs still
  // attached.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Decides whether a redirect may be followed: all three parts must match those of the first
// address.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Gives nothing when the address does not parse or lacks one of the three parts. Lower-casing
// makes spelling differences in the host irrelevant.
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
      // The port falls back to the scheme's default, so an https address without a port equals one
      // that spells out 443.
      if (curl_url_get(parsed, part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) {
        ok = false;
        break;
      }
      *field = ascii_lower(value);
      curl_free(value);
    }
    if (ok) out = origin;
  }
  curl_url_cleanup(parsed);
  return out;
}

// What one transfer has delivered so far. A new one is made for every hop, so no header or count
// carries over from a redirect.
struct Exchange {
  std::uint64_t max_body = 0;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_done = false;
  std::optional<std::uint64_t> declared;  // Content-Length of the final head
  std::string body;
  std::uint64_t received = 0;
  bool too_large_at_once = false;
};

void read_header_line(Exchange& exchange, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response head (after 1xx or a redirect) replaces the last.
    exchange.headers.clear();
    exchange.head_done = false;
    exchange.declared.reset();
    return;
  }
  // The blank line closes the head. exec_http_request reads head_done to tell a failure while
  // sending from one while reading the body.
  if (trim(line).empty()) {
    exchange.head_done = true;
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name = ascii_lower(trim(line.substr(0, colon)));
  std::string value(trim(line.substr(colon + 1)));
  if (name == "content-length") {
    std::uint64_t length = 0;
    // Only a value made entirely of digits counts as a declared length. Otherwise `declared` stays
    // unset and the limit rests on the bytes counted in read_body.
    bool digits = !value.empty();
    for (char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
      for (char c : value) length = length * 10 + std::uint64_t(c - '0');
      exchange.declared = length;
    }
  }
  exchange.headers.emplace_back(std::move(name), std::move(value));
}

bool read_body(Exchange& exchange, std::string_view chunk) {
  // Tested on the first chunk only: a declared length over the limit ends the transfer before any
  // of the body is kept.
  if (exchange.received == 0 && exchange.declared && *exchange.declared > exchange.max_body) {
    exchange.too_large_at_once = true;
    return false;
  }
  // Counting goes on after the limit is passed so the error can name the full size. With a limit
  // of 10 and two chunks of 6, the first is kept, the second raises the count to 12 and empties
  // the body.
  exchange.received += chunk.size();
  // Past the limit the answer is the error text: the rest is only counted.
  if (exchange.received <= exchange.max_body)
    exchange.body.append(chunk);
  else
    exchange.body.clear();
  return true;
}

std::string failure_text(std::string_view kind, const std::string& url, const std::string& detail) {
  return std::string(kind) + " for url (" + url + "): " + detail;
}

}  // namespace

// Made on the first request, not with the client: making it sets curl and
// its TLS library up, which the start of the program does not need.
struct WebClient::Shared {
  std::once_flag made;
  std::unique_ptr<core::net::TransferShare> share;
};

WebClient::WebClient(WebClientLimits limits) : shared_(std::make_unique<Shared>()), limits_(limits) {}

// Defined here because unique_ptr needs the complete Shared type to destroy it, and the header
// only declares it.
WebClient::~WebClient() = default;

void* WebClient::share_handle() const {
  // Requests on several threads may arrive here together; call_once lets one build the share while
  // the others wait for it.
  std::call_once(shared_->made, [this] {
    shared_->share = std::make_unique<core::net::TransferShare>(/*share_connections=*/true);
  });
  return shared_->share->handle();
}

Result<ojson> exec_http_request(WebClient& client, const HttpRequestArgs& args, std::stop_token stop) {
  if (!is_token(args.method)) return fail("invalid HTTP method");
  const auto& limits = client.limits();

  std::vector<std::string> header_lines;
  if (args.headers && args.headers->is_object()) {
    // nlohmann's object keeps its members sorted by name.
    for (const auto& [name, value] : args.headers->items()) {
      // Members that are not strings are skipped without an error, whereas a bad name or value
      // fails the whole request.
      if (!value.is_string()) continue;
      const std::string text = value.get<std::string>();
      if (!is_token(name) || !valid_header_value(text))
        return fail("builder error for url (" + args.url + "): invalid header \"" + name + "\"");
      header_lines.push_back(name + ": " + text);
    }
  }
  // `wanted` must be given in lower case, since only the stored name is lowered before comparing.
  auto has_header = [&](std::string_view wanted) {
    return std::any_of(header_lines.begin(), header_lines.end(), [&](const std::string& line) {
      return ascii_lower(line.substr(0, line.find(':'))) == wanted;
    });
  };
  // libcurl would add this on its own when a body is sent; the transport
  // leaves out its "Expect".
  if (args.body && !has_header("content-type")) header_lines.push_back("Content-Type:");

  const auto approved = origin_of(args.url);
  if (!approved) return fail("builder error for url (" + args.url + "): the address cannot be parsed");

  // Fixed once for the whole chain. With 60 seconds allowed and 45 spent on the first hop, the
  // next gets 15.
  const auto deadline = Clock::now() + limits.request_timeout;
  std::string url = args.url;
  std::string method = args.method;
  std::optional<std::string> body = args.body;

  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    core::net::TransferSetup setup;
    setup.url = url;
    setup.user_agent = core::net::kUserAgent;
    setup.connect_timeout = limits.connect_timeout;
    // At least 1 ms is passed even when the deadline is over, because libcurl reads a timeout of 0
    // as no limit.
    setup.total_timeout = std::chrono::milliseconds(std::max<long long>(1, left.count()));
    setup.header_lines = header_lines;
    // HEAD needs its own flag, or libcurl would wait for a body that never comes. A GET with a
    // body has to name its method, since setting fields makes libcurl choose POST.
    if (method == "HEAD") {
      setup.shape.no_body = true;
    } else if (method != "GET" || body) {
      setup.shape.custom_method = method;
    }
    if (body) setup.shape.fields = *body;
    // Declared before the transfer, whose callbacks hold a reference to it, so it is destroyed
    // after the transfer.
    Exchange exchange;
    exchange.max_body = limits.max_body_bytes;
    core::net::TransferHandlers callbacks;
    callbacks.on_header_line = [&](std::string_view line) { read_header_line(exchange, line); };
    callbacks.on_body = [&](std::string_view chunk) { return read_body(exchange, chunk); };
    core::net::Transfer transfer(setup, std::move(callbacks), client.share_handle());
    if (!transfer) return fail("builder error for url (" + url + ")");

    const CURLcode code = transfer.run(stop).code;
    exchange.status = transfer.status();
    const std::string next = transfer.redirect_url();

    // Stopping and the early size refusal are tested before the curl code, because both can end
    // the transfer with a code that would otherwise be reported as a network failure.
    if (stop.stop_requested()) return std::unexpected(Error::cancelled());
    if (exchange.too_large_at_once)
      return fail("Response is too large (" + std::to_string(*exchange.declared) + " bytes).");
    if (code != CURLE_OK) {
      const char* kind = exchange.head_done ? "error decoding response body" : "error sending request";
      return fail(failure_text(kind, url, transfer.failure_detail(code)));
    }

    const bool redirect = exchange.status >= 300 && exchange.status < 400 && !next.empty();
    // An address that does not parse has no origin and so never equals the approved one; that
    // redirect is returned as the answer too.
    if (redirect && origin_of(next) == approved) {
      // The count starts at 0, so ten redirects are followed and the eleventh fails.
      if (redirects == kMaxRedirects)
        return fail("error following redirect for url (" + next + "): too many redirects");
      // The browsers' rule: a 303, and a 301 or 302 after a POST, continue as GET without a body.
      if ((exchange.status == 303 && method != "HEAD") ||
          ((exchange.status == 301 || exchange.status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
      }
      // For other cases, such as a 307, method and body are unchanged and are sent again to the
      // new address.
      url = next;
      continue;
    }

    // Catches bodies that came without a declared length; read_body has already emptied the text
    // by then.
    if (exchange.received > limits.max_body_bytes)
      return fail("Response is too large (" + std::to_string(exchange.received) + " bytes).");
    // The map puts names in ascending order and holds one value for each: when a header repeats,
    // the last printable value wins.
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
