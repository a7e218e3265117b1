#include "app/state/account/api_admin_invites.hpp"

#include "app/state/account/api_calls.hpp"
#include "app/platform/fetch/http_client.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

Result<nlohmann::ordered_json> api_admin_invites(
    AccountServerClient& client, std::string_view method, std::string_view suffix,
    const std::optional<std::pair<std::string, std::string>>& query,
    const std::optional<nlohmann::json>& body) {
  http::Request request;
  request.method = std::string(method);
  request.url = client.base_url() + "/v1/admin/invites" + std::string(suffix);
  if (query)
    request.url += "?" + percent_encode_segment(query->first) + "=" + percent_encode_segment(query->second);
  request.headers = {{"Authorization", "Bearer " + client.session_token()}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  auto answer = http::send(request);
  if (answer && answer->status < 400) {
    try {
      return nlohmann::ordered_json::parse(answer->body);
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string("Failed to read JSON: ") + e.what());
    }
  }
  if (answer) {
    const std::string& text = answer->body;
    const std::string_view trimmed = trim_unicode_space(text);
    switch (answer->status) {
      case 403:
        return fail(trimmed.empty() ? std::string(kInvitesAdminOnly) : text);
      case 404:
        return fail(trimmed.empty() ? std::string(kInvitesNotOffered) : std::string(trimmed));
      case 400:
      case 422:
        return fail(text);
      default:
        break;
    }
  }
  return std::unexpected(api_exchange_error(client, answer));
}

}  // namespace doskel::app
