// The one HTTP client of all plug-in connector requests: libcurl with a share
// handle for DNS answers and TLS sessions, the product's user agent, a
// connect limit and a total limit per request, redirects never followed, the
// system's root certificates. A request runs on the calling thread; any
// number may run at once from any threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace doskel::core::net {
class TransferShare;
}

namespace doskel::core::connectors::plugin {

// An answer larger than this is refused; reading stops one byte past it so
// memory stays bounded.
inline constexpr std::size_t kMaxAnswerBytes = 2'000'000;

struct PluginHttpOptions {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds total{30000};
  // Set by tests only: a CA file trusted besides the system's roots, and
  // "host:port:address" entries that resolve names to 127.0.0.1.
  std::string extra_ca_file;
  std::vector<std::string> resolve;
};

struct PluginHttpRequest {
  std::string method = "GET";
  std::string url;
  // Names and values already checked.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct PluginHttpAnswer {
  long status = 0;
  // At most kMaxAnswerBytes + 1 bytes; more means the answer was too large.
  std::string body;
};

class PluginHttpClient {
 public:
  explicit PluginHttpClient(PluginHttpOptions options = {});
  ~PluginHttpClient();
  PluginHttpClient(const PluginHttpClient&) = delete;
  PluginHttpClient& operator=(const PluginHttpClient&) = delete;

  // The answer, a transport failure (curl's own text) or Error::cancelled().
  Result<PluginHttpAnswer> send(const PluginHttpRequest& request, std::stop_token stop = {}) const;

 private:
  std::unique_ptr<net::TransferShare> share_;
  PluginHttpOptions options_;
};

// The process's client, made on first use (also when the first calls start
// together) and kept until the process ends.
std::shared_ptr<const PluginHttpClient> plugin_http_client();

}  // namespace doskel::core::connectors::plugin
