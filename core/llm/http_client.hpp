// The HTTP client every model call shares: libcurl underneath, one share
// handle for DNS answers and TLS sessions (curl cannot share a connection
// cache safely between threads), any number of requests at
// once from any threads. A request runs on the calling thread and hands the
// body over chunk by chunk as it arrives; the caller's stop token ends it at
// once (the wait for data is woken, not polled).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/llm/llm_error.hpp"

namespace doskel::core::llm {

struct ModelEndpoint;

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when a header value could not be used; sending then fails with it
  // before any byte leaves the machine.
  std::optional<std::string> failure;

  // Adds a header, or puts the request into the failed state when the value
  // holds a line break or another control character. The value itself never
  // appears in the failure text: it may be a key.
  void add_header(std::string name, std::string value);
};

struct HttpHead {
  long status = 0;
  // The Content-Type header's raw value, when there was one.
  std::optional<std::string> content_type;
};

struct HttpHandlers {
  // Called once, before the first chunk (or at the end when the body is
  // empty).
  std::function<void(const HttpHead&)> on_head;
  // Called for each chunk of the body; answering false stops reading without
  // an error.
  std::function<bool(std::string_view)> on_chunk;
};

// How long a request may wait. The connect limit bounds the connection
// (name lookup, TCP, TLS); the idle limit ends a request that sees no byte
// for that long, however long the whole answer takes. No overall limit: a
// model may stream for many minutes.
struct HttpLimits {
  std::chrono::milliseconds connect{20000};
  std::chrono::milliseconds idle{120000};
};

// The text of a request ended by the idle limit.
std::string idle_limit_text(std::chrono::milliseconds idle);

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the answer to its end, to a stop by the
  // handler, to a transport error (the client's own text) or to a stop
  // request (Error::cancelled()).
  Result<void> send(const HttpRequest& request, std::stop_token stop, const HttpHandlers& handlers);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  HttpLimits limits_;
};

// The process's one client of model calls, with the default limits and the
// product's user agent.
std::shared_ptr<HttpClient> shared_http_client();

// The endpoint's client, or the process's one when the endpoint has none.
HttpClient& endpoint_client(const ModelEndpoint& endpoint);

// Adds the bearer authorization (when asked and a key is present) and the
// OpenCode session header (when the endpoint has a session id).
void apply_llm_auth_headers(HttpRequest& request, const ModelEndpoint& endpoint, bool use_bearer);

}  // namespace doskel::core::llm
