// One HTTP or HTTPS request for the model or an app page, through the
// process's shared client: the whole answer (status, headers, body) or the
// client's error text. Blocking; call it from the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "app/agent/tools/exec/exec_support.hpp"
#include "base/error.hpp"

namespace doskel::app::tools {

inline constexpr std::uint64_t kMaxResponseBytes = 20'971'520;
inline constexpr int kMaxRedirects = 10;

struct WebClientLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(20);
  std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
  std::uint64_t max_body_bytes = kMaxResponseBytes;
};

// Built once at start and shared by every request: it pools connections
// (and DNS answers) and keeps no cookies. Any thread may use it at once.
class WebClient {
 public:
  explicit WebClient(WebClientLimits limits = {});
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  const WebClientLimits& limits() const { return limits_; }
  void* share_handle() const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  WebClientLimits limits_;
};

struct HttpRequestArgs {
  std::string url;  // absolute http(s), as parsed
  std::string method = "GET";
  std::optional<nlohmann::json> headers;
  std::optional<std::string> body;
  bool base64 = false;
};

// {body, headers, status}. Redirects are followed only while scheme, host
// and port stay those of the approved address; any other redirect is the
// answer itself, so its new address needs its own approval.
Result<ojson> exec_http_request(WebClient& client, const HttpRequestArgs& args, std::stop_token stop = {});

}  // namespace doskel::app::tools
