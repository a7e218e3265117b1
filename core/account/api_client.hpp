// The one client of the account server: every request of the program to it
// goes through an ApiClient, which holds the checked address, the session
// token, what the server said of itself when it was connected, and the
// connection pool. Blocking: callers run it on the blocking pool.
//
// It lives in core rather than beside the store records because its agent is
// the libcurl transport of core/net, which the store cannot reach; the
// remote library store, a Store over the network, is built here on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/account.hpp"

namespace doskel::core::account {

// The version of the program as the account server is told it.
inline constexpr std::string_view kClientVersion = "0.9.3";
// The account-server protocol this program speaks.
inline constexpr std::uint32_t kApiProtocol = 2;

struct ClientIdentity {
  std::string version;
  std::string platform;  // "<system> <machine>", e.g. "linux x86_64"
};

// Set once at start, before anything connects; the first call wins.
void api_set_identity(std::string platform);
std::optional<ClientIdentity> api_identity();

// "http://" is only accepted for this computer: elsewhere the session token,
// passwords and the whole library would cross the network readable by anyone.
bool is_loopback_host(std::string_view host);

// The scheme and host of an absolute address (none when it is not one).
struct AddressParts {
  std::string scheme;
  std::string host;
};
std::optional<AddressParts> address_parts(const std::string& address);

// The server address as typed, without the spaces around it and the slashes
// at its end.
std::string api_base_address(std::string_view url);

// The text as one path segment: every byte outside A-Z, a-z, 0-9 and "-_~"
// percent-encoded (full stops too), so "/", "?" or ".." cannot change which
// resource is asked for.
std::string percent_encode_segment(std::string_view text);

struct ApiRequest {
  std::string method = "GET";
  std::string path;  // from "/v1", placeholders already encoded as segments
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<std::string> body;
  std::string content_type = "application/json";  // when there is a body
  // The bearer header; off for the health request and the sign-in calls.
  bool bearer = true;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ApiResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

// A request that failed: no answer (the transport's words), or an answer
// with status 400 or above.
struct ApiFailure {
  long status = 0;  // 0: no answer
  std::string transport;
  std::string body;
  bool body_readable = true;  // false when larger than the error-body cap
};

// For tests: a CA file trusted besides the system's, and a shorter silence
// limit than the two minutes a request may wait for data.
struct ApiAgentOptions {
  std::string extra_ca_file;
  std::chrono::milliseconds idle_limit = std::chrono::seconds(120);
};

class ApiClient {
 public:
  ApiClient(std::string base, std::string token, const store::Health& health, ApiAgentOptions options);
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& base() const { return base_; }
  // From the server's health answer; never changed after connect.
  const std::vector<std::string>& auth() const { return auth_; }
  bool ratings() const { return ratings_; }
  bool chat() const { return chat_; }
  bool mail() const { return mail_; }
  bool public_pages() const { return public_pages_; }
  std::uint64_t max_upload() const { return max_upload_; }
  const std::optional<std::string>& gun_relay() const { return gun_relay_; }
  const std::optional<std::string>& gun_arbiter() const { return gun_arbiter_; }

  // "Bearer <token>"; "Bearer " alone without a session.
  std::string bearer_header() const;
  // Replaces the token and clears the signed-out mark; answers whether it was set.
  bool set_token(std::string token);
  std::string session_token() const;
  // A token is held and no 401 has come since it was set.
  bool is_signed_in() const;
  void mark_signed_out() { signed_out_.exchange(true); }
  void set_language(std::string code);
  std::string language() const;
  bool unconfirmed() const { return unconfirmed_.load(); }
  bool set_unconfirmed(bool value) { return unconfirmed_.exchange(value); }

  // One exchange, redirects followed by this code (at most 5, the bearer
  // header not carried along). Statuses below 400 are answers.
  std::expected<ApiResponse, ApiFailure> send(const ApiRequest& request) const;

 private:
  struct Agent;
  const std::string base_;
  mutable std::shared_mutex token_lock_;
  std::string token_;
  std::atomic<bool> signed_out_{false};
  std::atomic<bool> unconfirmed_{false};
  mutable std::shared_mutex language_lock_;
  std::string language_;
  const std::vector<std::string> auth_;
  const bool ratings_, chat_, mail_, public_pages_;
  const std::uint64_t max_upload_;
  const std::optional<std::string> gun_relay_, gun_arbiter_;
  std::unique_ptr<Agent> agent_;
};

// Checks the address, asks GET <base>/v1/health without a token and keeps
// what a Doskel server of this protocol says of itself. Errors: "the API url
// must start with https:// (or http:// for a local test server)" (nothing
// is contacted), the failure texts below, "<base> is not a Doskel server",
// "the server speaks protocol <n> but this app speaks 2; update whichever is
// older".
Result<std::shared_ptr<ApiClient>> api_connect(std::string_view url, std::string token = {},
                                               ApiAgentOptions options = {});

// The session, as the calling code names it.
inline std::string api_bearer_header(const ApiClient& client) { return client.bearer_header(); }
inline bool api_set_token(ApiClient& client, std::string token) { return client.set_token(std::move(token)); }
inline std::string api_session_token(const ApiClient& client) { return client.session_token(); }
inline bool api_is_signed_in(const ApiClient& client) { return client.is_signed_in(); }
inline void api_set_language(ApiClient& client, std::string code) { client.set_language(std::move(code)); }

// The failure mappings. The texts: "could not reach the API server at
// <base>: <error>", "signed_out: not signed in to the API server at <base>"
// (401 and 403) and "the API server at <base> answered <status> <body>"
// (the first 200 characters of the body).
std::string api_error_text(const ApiFailure& failure, std::string_view base);
// A 401 marks the client signed out.
std::string api_note_failure(ApiClient& client, const ApiFailure& failure);
Error api_error_from_call(const ApiClient& client, const ApiFailure& failure);
Error api_error_from_response(ApiClient& client, const ApiFailure& failure);
// 400 and 422 answer the server's own text.
Error api_error_with_server_message(ApiClient& client, const ApiFailure& failure);
// Any error status answers the server's own text; no flag changes.
Error api_error_with_body(const ApiClient& client, const ApiFailure& failure);

// The answer's body read as T ("Failed to read JSON: <reason>").
template <class T>
Result<T> api_response_json(const ApiResponse& answer) {
  auto read = store::read_answer<T>(answer.body);
  if (!read) return std::unexpected(Error::io(read.error().message));
  return read;
}

}  // namespace doskel::core::account
