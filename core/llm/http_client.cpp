/*
 * Runs an HTTP request on the calling thread over a curl transfer and streams the answer to the
 * caller's handlers. The transfer's header and body callbacks feed a HeadOnce, which gathers
 * status and content type and reports them ahead of the body. Refused requests, cancellation and
 * transport errors come back as the result; the HTTP status is not judged here, so the caller has
 * to look at it in on_head. Requests of one client share curl state through its TransferShare.
 */
#include "core/llm/http_client.hpp"

#include <chrono>

#include "base/error.hpp"
#include "base/text/ascii.hpp"
#include "core/llm/model_endpoint.hpp"
#include "core/net/transfer.hpp"

namespace doskel::core::llm {
namespace {

// Bytes from 0x80 up pass, so UTF-8 values are accepted. The unsigned parameter matters: as signed
// chars those bytes would be negative and fail the comparison with 0x20.
bool is_header_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// Hands the head over once, before the first chunk (or at the end when the
// body is empty).
struct HeadOnce {
  const HttpHandlers* handlers = nullptr;
  // Null until the transfer exists, because the callbacks that use this struct are built first; it
  // must be set before the transfer runs, as send() reads the status through it.
  net::Transfer* transfer = nullptr;
  HttpHead head;
  bool sent = false;

  void send() {
    if (sent) return;
    sent = true;
    head.status = transfer->status();
    if (handlers->on_head) handlers->on_head(head);
  }

  void read_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      head.content_type.reset();  // a new head (after an interim answer)
    } else if (ascii_istarts_with(line, "content-type:")) {
      std::string_view value = line.substr(13);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      // A header line arrives with its line end, which goes here along with trailing blanks. A
      // value of blanks alone becomes an empty string, which is still different from no header.
      while (!value.empty() &&
             (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      head.content_type = std::string(value);
    }
  }
};

// A plain sentence first, for the person; curl's own text after it, for
// whoever has to find out what happened.
std::string transport_failure_text(CURLcode code, const std::string& technical) {
  // The idle limit has its own text and is tested before this function is called, so a timeout
  // that gets here is grouped with the failures to connect.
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

}  // namespace

void HttpRequest::add_header(std::string name, std::string value) {
  // The first failure sticks, and later headers are dropped, since the request can no longer be
  // sent.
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

std::string idle_limit_text(std::chrono::milliseconds idle) {
  // The cast rounds down, so 1500 ms reads "1 second"; below a second the text switches to
  // milliseconds, so 250 ms does not become "0 seconds".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
  const std::string span = seconds >= 1 ? std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                                        : std::to_string(idle.count()) + " milliseconds";
  return "The model sent nothing for " + span + ", so the request was stopped. Try again.";
}

struct HttpClient::Shared {
  net::TransferShare share;
};

HttpClient::HttpClient(HttpLimits limits) : shared_(std::make_unique<Shared>()), limits_(limits) {}

// Defined here because unique_ptr can delete Shared only where that type is complete.
HttpClient::~HttpClient() = default;

Result<void> HttpClient::send(const HttpRequest& request, std::stop_token stop,
                              const HttpHandlers& handlers) {
  if (request.failure) return fail(*request.failure);
  if (stop.stop_requested()) return std::unexpected(Error::cancelled());

  net::TransferSetup setup;
  setup.url = request.url;
  for (const auto& [name, value] : request.headers) {
    // curl drops a header written with nothing after the colon; the
    // semicolon form sends it with an empty value.
    setup.header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  setup.tcp_keepalive = true;
  setup.user_agent = net::kUserAgent;
  setup.connect_timeout = limits_.connect;
  // Only a POST hands its body over; a GET leaves the shape at its defaults, and another method,
  // such as DELETE, passes on its name alone.
  if (request.method == "POST") {
    setup.shape.post = true;
    setup.shape.fields = request.body;
  } else if (request.method != "GET") {
    setup.shape.custom_method = request.method;
  }

  // The callbacks refer to these locals, which are declared before the transfer and so outlive it.
  HeadOnce head{&handlers};
  bool stopped_by_handler = false;
  net::TransferHandlers callbacks;
  callbacks.on_header_line = [&](std::string_view line) { head.read_line(line); };
  callbacks.on_body = [&](std::string_view chunk) {
    head.send();
    if (handlers.on_chunk && !handlers.on_chunk(chunk)) {
      // Lets the code after the run tell this wanted stop from a broken connection.
      stopped_by_handler = true;
      return false;
    }
    return true;
  };
  net::Transfer transfer(setup, std::move(callbacks), shared_->share.handle());
  if (!transfer) return fail("The HTTP client could not be started.");
  head.transfer = &transfer;

  const net::TransferEnd end = transfer.run(stop, limits_.idle);
  // An answer without a body never reached on_body, so its head goes out here; if it was already
  // sent, this does nothing.
  if (!end.cancelled && !stopped_by_handler && end.code == CURLE_OK) head.send();

  // The order decides which outcome is reported: cancellation wins over the rest, the idle limit
  // gets its own text, and a stop by the handler counts as success whatever code the transfer
  // ended with.
  if (end.cancelled) return std::unexpected(Error::cancelled());
  if (end.idle) return fail(idle_limit_text(limits_.idle));
  if (stopped_by_handler) return {};
  if (end.code != CURLE_OK) return fail(transport_failure_text(end.code, transfer.failure_detail(end.code)));
  return {};
}

std::shared_ptr<HttpClient> shared_http_client() {
  // The pointer is never deleted, so the client is still there for threads or static destructors
  // that use it while the process exits.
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
