#include "core/account/api_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "base/text/ascii.hpp"
#include "base/text/percent.hpp"
#include "base/text/utf8.hpp"
#include "core/net/transfer.hpp"

namespace doskel::core::account {

namespace {

constexpr std::string_view kAddressRefused =
    "the API url must start with https:// (or http:// for a local test server)";
constexpr std::size_t kErrorBodyCap = 10 * 1024 * 1024;
constexpr std::size_t kErrorBodyShown = 200;
constexpr int kMaxRedirects = 5;

struct IdentityCell {
  std::mutex lock;
  std::optional<ClientIdentity> identity;
};

IdentityCell& identity_cell() {
  static IdentityCell cell;
  return cell;
}

// Query pairs as a form writes them: a space is "+".
std::string form_encoded(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto space = text.find(' ', start);
    out += percent_encode(text.substr(start, space - start), "*-._");
    if (space == std::string_view::npos) return out;
    out += '+';
    start = space + 1;
  }
}

// Where an answer's redirect may lead: http or https, and plain http only
// on this computer, by the same rule as the address itself.
bool redirect_allowed(const std::string& target) {
  const auto parts = address_parts(target);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

void note_header(std::vector<std::pair<std::string, std::string>>& headers, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
}

}  // namespace

void api_set_identity(std::string platform) {
  IdentityCell& cell = identity_cell();
  std::lock_guard guard(cell.lock);
  if (!cell.identity) cell.identity = ClientIdentity{std::string(kClientVersion), std::move(platform)};
}

std::optional<ClientIdentity> api_identity() {
  IdentityCell& cell = identity_cell();
  std::lock_guard guard(cell.lock);
  return cell.identity;
}

bool is_loopback_host(std::string_view host) {
  const std::string name = ascii_lower(host);
  if (name == "localhost" || name == "[::1]" || name == "::1") return true;
  // 127.0.0.0/8 in dotted form: four numbers, the first 127.
  if (!name.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('.', start), name.size());
    const std::string_view piece(name.data() + start, end - start);
    if (piece.empty() || piece.size() > 3) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    if (std::stoi(std::string(piece)) > 255) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

std::optional<AddressParts> address_parts(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  AddressParts parts;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    *out = text;
    curl_free(text);
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

std::string percent_encode_segment(std::string_view text) { return percent_encode(text, "-_~"); }

struct ApiClient::Agent {
  explicit Agent(ApiAgentOptions options)
      : share(true), options(std::move(options)), identity(api_identity()) {}
  net::TransferShare share;
  const ApiAgentOptions options;
  // Taken when the client connects: one connected before the identity was
  // set sends none.
  const std::optional<ClientIdentity> identity;
};

ApiClient::ApiClient(std::string base, std::string token, const store::Health& health,
                     ApiAgentOptions options)
    : base_(std::move(base)),
      token_(std::move(token)),
      auth_(health.auth),
      ratings_(health.ratings),
      chat_(health.chat),
      mail_(health.mail),
      public_pages_(health.public_pages),
      max_upload_(health.max_upload),
      gun_relay_(health.gun_relay),
      gun_arbiter_(health.gun_arbiter),
      agent_(std::make_unique<Agent>(std::move(options))) {}

ApiClient::~ApiClient() = default;

std::string ApiClient::bearer_header() const {
  std::shared_lock lock(token_lock_);
  return "Bearer " + token_;
}

bool ApiClient::set_token(std::string token) {
  {
    std::unique_lock lock(token_lock_);
    token_.swap(token);
  }
  return signed_out_.exchange(false);
}

std::string ApiClient::session_token() const {
  std::shared_lock lock(token_lock_);
  return token_;
}

bool ApiClient::is_signed_in() const {
  std::shared_lock lock(token_lock_);
  return !token_.empty() && !signed_out_.load();
}

void ApiClient::set_language(std::string code) {
  std::unique_lock lock(language_lock_);
  language_.swap(code);
}

std::string ApiClient::language() const {
  std::shared_lock lock(language_lock_);
  return language_;
}

std::expected<ApiResponse, ApiFailure> ApiClient::send(const ApiRequest& request) const {
  std::string url = base_ + request.path;
  for (std::size_t i = 0; i < request.query.size(); ++i)
    url += (i == 0 ? "?" : "&") + form_encoded(request.query[i].first) + "=" +
           form_encoded(request.query[i].second);
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  bool bearer = request.bearer;

  for (int hops = 0;; ++hops) {
    net::TransferSetup setup;
    setup.url = url;
    setup.connect_timeout = std::chrono::seconds(10);
    setup.user_agent = net::kUserAgent;
    setup.no_proxy = true;
    setup.extra_ca_file = agent_->options.extra_ca_file;
    if (bearer) setup.header_lines.push_back("Authorization: " + bearer_header());
    if (const auto& identity = agent_->identity) {
      setup.header_lines.push_back("x-doskel-version: " + identity->version);
      setup.header_lines.push_back("x-doskel-os: " + identity->platform);
    }
    if (body) setup.header_lines.push_back("Content-Type: " + request.content_type);
    for (const auto& [name, value] : request.headers) setup.header_lines.push_back(name + ": " + value);
    if (method == "GET") {
      setup.shape.http_get = true;
    } else if (method == "POST") {
      setup.shape.post = true;
      setup.shape.fields = body ? std::string_view(*body) : std::string_view("");
    } else {
      setup.shape.custom_method = method;
      if (body) setup.shape.fields = *body;
      // A bodiless PUT or PATCH still says its length is 0: servers refuse
      // one that says nothing (400), taking it for a body of unknown size.
      else if (method == "PUT" || method == "PATCH")
        setup.shape.fields = std::string_view("");
    }

    ApiResponse answer;
    bool too_large = false;
    const net::Transfer* running = nullptr;
    net::TransferHandlers handlers;
    handlers.on_header_line = [&](std::string_view line) { note_header(answer.headers, line); };
    handlers.on_body = [&](std::string_view chunk) {
      // An error body is only ever shown in part: past the cap it is dropped.
      if (running && running->status() >= 400 && answer.body.size() + chunk.size() > kErrorBodyCap) {
        too_large = true;
        return false;
      }
      answer.body.append(chunk);
      return true;
    };
    net::Transfer transfer(setup, std::move(handlers), agent_->share.handle());
    if (!transfer) return std::unexpected(ApiFailure{0, "the HTTP client could not be started", {}, true});
    running = &transfer;
    const net::TransferEnd end = transfer.run({}, agent_->options.idle_limit);
    answer.status = transfer.status();
    if (too_large) return std::unexpected(ApiFailure{answer.status, {}, {}, false});
    if (end.idle) return std::unexpected(ApiFailure{0, "timed out reading the answer", {}, true});
    if (end.code != CURLE_OK)
      return std::unexpected(ApiFailure{0, transfer.failure_detail(end.code), {}, true});

    const std::string location = transfer.redirect_url();
    if (answer.status >= 300 && answer.status < 400 && !location.empty()) {
      if (hops + 1 > kMaxRedirects) return std::unexpected(ApiFailure{0, "too many redirects", {}, true});
      if (!redirect_allowed(location))
        return std::unexpected(ApiFailure{0, "refused a redirect to " + location, {}, true});
      // The session never follows the answer elsewhere.
      bearer = false;
      if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
      }
      url = location;
      continue;
    }
    if (answer.status >= 400)
      return std::unexpected(ApiFailure{answer.status, {}, std::move(answer.body), true});
    return answer;
  }
}

std::string api_base_address(std::string_view url) {
  std::string_view trimmed = trim_unicode_space(url);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

Result<std::shared_ptr<ApiClient>> api_connect(std::string_view url, std::string token,
                                               ApiAgentOptions options) {
  const std::string base = api_base_address(url);
  if (!base.starts_with("https://") && !base.starts_with("http://"))
    return fail(std::string(kAddressRefused));
  if (base.starts_with("http://")) {
    const auto parts = address_parts(base);
    if (!parts || !is_loopback_host(parts->host)) return fail(std::string(kAddressRefused));
  }

  // A probe client without a session asks for the health answer.
  store::Health unknown;
  const ApiClient probe(base, {}, unknown, options);
  ApiRequest request;
  request.path = "/v1/health";
  request.bearer = false;
  auto answer = probe.send(request);
  if (!answer) return std::unexpected(api_error_from_call(probe, answer.error()));

  const std::string not_ours = base + " is not a Doskel server";
  auto health = store::read_answer<store::Health>(answer->body);
  if (!health || health->name != "brisel-server") return fail(not_ours);
  if (health->protocol != kApiProtocol)
    return fail("the server speaks protocol " + std::to_string(health->protocol) + " but this app speaks " +
                std::to_string(kApiProtocol) + "; update whichever is older");
  return std::make_shared<ApiClient>(base, std::move(token), *health, std::move(options));
}

std::string api_error_text(const ApiFailure& failure, std::string_view base) {
  const std::string at(base);
  if (failure.status == 0) return "could not reach the API server at " + at + ": " + failure.transport;
  if (failure.status == 401 || failure.status == 403)
    return "signed_out: not signed in to the API server at " + at;
  const std::string body = failure.body_readable ? utf8_lossy(failure.body) : std::string();
  return "the API server at " + at + " answered " + std::to_string(failure.status) + " " +
         std::string(utf8_prefix(body, kErrorBodyShown));
}

std::string api_note_failure(ApiClient& client, const ApiFailure& failure) {
  if (failure.status == 401) client.mark_signed_out();
  return api_error_text(failure, client.base());
}

Error api_error_from_call(const ApiClient& client, const ApiFailure& failure) {
  return Error(api_error_text(failure, client.base()));
}

Error api_error_from_response(ApiClient& client, const ApiFailure& failure) {
  return Error(api_note_failure(client, failure));
}

Error api_error_with_server_message(ApiClient& client, const ApiFailure& failure) {
  if (failure.status == 400 || failure.status == 422) return Error(failure.body_readable ? failure.body : "");
  return Error(api_note_failure(client, failure));
}

Error api_error_with_body(const ApiClient& client, const ApiFailure& failure) {
  if (failure.status == 0) return Error(api_error_text(failure, client.base()));
  return Error(failure.body_readable ? failure.body : "");
}

}  // namespace doskel::core::account
