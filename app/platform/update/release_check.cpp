/*
 * Turns the account server's health answer into an update offer. check_update fetches the body and
 * passes it on with this program's version to update_offer_from_health, which gets the release
 * from desktop_release_from_health and compares versions. Failures along the way collapse into a
 * JSON null, so a caller cannot tell an unreachable server from an up-to-date program.
 */
#include "app/platform/update/release_check.hpp"

#include <cstdlib>

#include "app/platform/about/program_identity.hpp"
#include "app/platform/fetch/http_client.hpp"
#include "app/platform/report/error_reporter.hpp"
#include "core/account/version.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

std::optional<Release> desktop_release_from_health(std::string_view body) {
  auto health = store::read_answer<store::Health>(body);
  if (!health) return std::nullopt;
  return health->releases.desktop ? health->releases.desktop : health->release;
}

nlohmann::ordered_json update_offer_from_health(std::string_view body, std::string_view current) {
  const auto release = desktop_release_from_health(body);
  if (!release) return nullptr;
  const auto running = parse_version(current);
  const auto latest = parse_version(release->latest);
  if (!running || !latest || !(*running < *latest)) return nullptr;
  // An unreadable minimum counts as no minimum: the offer still goes out, with `required` false.
  // Running 1.2.0 against minimum 1.3.0 and latest 1.4.0 gives true.
  const auto minimum = parse_version(release->minimum);
  const bool required = minimum && *running < *minimum;
  std::string_view latest_text = trim_unicode_space(release->latest);
  // Strips each leading v, so "v1.4.0" is offered as "1.4.0"; `current` goes out as given.
  while (!latest_text.empty() && (latest_text.front() == 'v' || latest_text.front() == 'V'))
    latest_text.remove_prefix(1);
  const std::string url(trim_unicode_space(release->url));
  if (!url.starts_with("https://")) return nullptr;
  nlohmann::ordered_json offer = nlohmann::ordered_json::object();
  offer["current"] = std::string(current);
  offer["latest"] = std::string(latest_text);
  offer["url"] = url;
  offer["notes"] = std::string(trim_unicode_space(release->notes));
  offer["required"] = required;
  return offer;
}

nlohmann::ordered_json check_update(std::string_view server_base_url) {
  if (std::getenv("BRISEL_NO_UPDATE_CHECK")) return nullptr;
  http::Request request;
  request.url = server_address(server_base_url, "/v1/health");
  request.timeout_seconds = 10;
  const auto answer = http::send(request);
  if (!answer || answer->status >= 400) return nullptr;
  return update_offer_from_health(answer->body, program_version);
}

}  // namespace doskel::app
