// The account server's invite-code administration under /v1/admin/invites,
// for the invite-code tools. Blocks: run it on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {

inline constexpr std::string_view kInvitesAdminOnly = "Only an administrator can manage invite codes.";
inline constexpr std::string_view kInvitesNotOffered =
    "This server cannot manage invite codes from the app; it needs updating.";

// `method` to <base>/v1/admin/invites<suffix>, with the query pair and the
// JSON body when given, under the bearer session. Answers the server's JSON
// unchanged. A 403 or 404 answers the server's text (404: trimmed), or the
// texts above when it sent none; 400 and 422 the server's text as sent;
// anything else the client's usual text (a 401 signs the client out).
Result<nlohmann::ordered_json> api_admin_invites(
    ApiClient& client, std::string_view method, std::string_view suffix,
    const std::optional<std::pair<std::string, std::string>>& query,
    const std::optional<nlohmann::json>& body);

}  // namespace doskel::app
