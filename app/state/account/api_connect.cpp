#include "app/state/account/api_connect.hpp"

#include <nlohmann/json.hpp>

#include "app/platform/fetch/http_client.hpp"
#include "app/platform/fetch/http_client.hpp"
#include "base/text/ascii.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

template <typename T>
T member_or(const json& doc, const char* key, T fallback) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else {
    return it->is_number_unsigned() ? it->get<T>() : fallback;
  }
}

ServerHealth kept_health(const json& doc) {
  ServerHealth health;
  if (const auto auth = doc.find("auth"); auth != doc.end() && auth->is_array())
    for (const auto& item : *auth)
      if (item.is_string()) health.auth.push_back(item.get<std::string>());
  health.ratings = member_or(doc, "ratings", true);
  health.chat = member_or(doc, "chat", true);
  health.mail = member_or(doc, "mail", false);
  health.max_upload = member_or<std::uint64_t>(doc, "max_upload", health.max_upload);
  health.public_pages = member_or(doc, "public_pages", false);
  return health;
}

}  // namespace

std::string api_base_address(std::string_view url) {
  url = trim_ascii_space(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

Result<std::shared_ptr<ApiClient>> api_connect(std::string_view url, std::string token) {
  const std::string base = api_base_address(url);
  if (!base.starts_with("https://") && !base.starts_with("http://"))
    return fail("the API url must start with https:// (or http:// for a local test server)");

  http::Request request;
  request.url = base + "/v1/health";
  request.timeout_seconds = 120;
  const auto answer = http::send(request);
  if (!answer) return fail("could not reach the API server at " + base + ": " + answer.error().message);
  if (answer->status == 401 || answer->status == 403)
    return fail("signed_out: not signed in to the API server at " + base);
  if (answer->status < 200 || answer->status >= 300)
    return fail("the API server at " + base + " answered " + std::to_string(answer->status) + " " +
                answer->body.substr(0, 200));

  const std::string not_ours = base + " is not a Doskel server";
  const json doc = json::parse(answer->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(not_ours);
  const auto name = doc.find("name");
  const auto version = doc.find("version");
  const auto protocol = doc.find("protocol");
  if (name == doc.end() || !name->is_string() || version == doc.end() || !version->is_string() ||
      protocol == doc.end() || !protocol->is_number_unsigned() ||
      protocol->get<std::uint64_t>() > 0xFFFFFFFFu)
    return fail(not_ours);
  if (name->get<std::string>() != "brisel-server") return fail(not_ours);
  if (protocol->get<std::uint64_t>() != kApiProtocol)
    return fail("the server speaks protocol " + std::to_string(protocol->get<std::uint64_t>()) +
                " but this app speaks " + std::to_string(kApiProtocol) + "; update whichever is older");
  return std::make_shared<ApiClient>(base, std::move(token), kept_health(doc));
}

}  // namespace doskel::app
