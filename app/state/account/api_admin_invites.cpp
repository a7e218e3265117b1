#include "app/state/account/api_admin_invites.hpp"

#include "base/text/utf8.hpp"

namespace doskel::app {

Result<nlohmann::ordered_json> api_admin_invites(
    ApiClient& client, std::string_view method, std::string_view suffix,
    const std::optional<std::pair<std::string, std::string>>& query,
    const std::optional<nlohmann::json>& body) {
  core::account::ApiRequest request;
  request.method = std::string(method);
  request.path = "/v1/admin/invites" + std::string(suffix);
  if (query) request.query = {*query};
  if (body) request.body = body->dump();
  auto answer = client.send(request);
  if (answer) return core::account::api_response_json<nlohmann::ordered_json>(*answer);
  const core::account::ApiFailure& failure = answer.error();
  const std::string& text = failure.body;
  const std::string_view trimmed = trim_unicode_space(text);
  switch (failure.status) {
    case 403:
      return fail(trimmed.empty() ? std::string(kInvitesAdminOnly) : text);
    case 404:
      return fail(trimmed.empty() ? std::string(kInvitesNotOffered) : std::string(trimmed));
    case 400:
    case 422:
      return fail(text);
    default:
      return std::unexpected(core::account::api_error_from_response(client, failure));
  }
}

}  // namespace doskel::app
