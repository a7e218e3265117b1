/*
 * Checks a rating and message, posts them as JSON and turns the outcome into text for the person.
 * Input errors return before any request is made. A refused token leads to one more try without
 * it, and the last answer alone decides the result.
 */
#include "app/platform/report/feedback.hpp"

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "app/platform/about/program_identity.hpp"
#include "base/text/utf8.hpp"
#include "app/platform/fetch/http_client.hpp"
#include "app/platform/report/error_reporter.hpp"

namespace doskel::app {

Result<void> send_feedback(std::string_view server_base_url, const std::string& account_token,
                           std::int64_t stars, std::string_view message) {
  // Read as unsigned, so every negative count is out of range as well.
  if (static_cast<std::uint64_t>(stars) >= 6) return std::unexpected(std::string("Stars are 1 to 5."));
  // Zero stars stands for no rating and needs text: 0 with "ok" is sent, 0 with only spaces is
  // refused. Stars alone may go with an empty message.
  const std::string text(trim_unicode_space(message));
  if (text.empty() && stars == 0)
    return std::unexpected(std::string("Pick some stars or write a few words first."));

  nlohmann::json body = nlohmann::json::object();
  body["app_version"] = std::string(program_version);
  body["message"] = text;
  body["os"] = std::string(build_os_text);
  body["stars"] = stars;

  http::Request request;
  request.method = "POST";
  request.url = server_address(server_base_url, "/v1/feedback");
  request.timeout_seconds = 15;
  request.plain_failures = true;
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.headers.emplace_back("Content-Type", "application/json");
  const bool with_token = !account_token.empty();
  if (with_token) request.headers.emplace_back("Authorization", "Bearer " + account_token);

  auto answer = http::send(request);
  if (answer && answer->status == 401 && with_token) {
    // Authorization was added last, so this drops the token and keeps Content-Type.
    request.headers.pop_back();
    answer = http::send(request);
  }
  if (!answer) {
    // This one error is passed on without the prefix; other client errors get it.
    if (answer.error() == "could not create the HTTP client") return std::unexpected(answer.error());
    return std::unexpected("Could not send the feedback: " + answer.error().message);
  }
  if (answer->status >= 200 && answer->status <= 299) return {};
  const std::string said(trim_unicode_space(utf8_lossy(answer->body)));
  // The server's own words are preferred, so a 500 with the body "busy" ends in ": busy". A 404 or
  // a blank body gives the status text instead.
  if (!said.empty() && answer->status != 404) return std::unexpected("Could not send the feedback: " + said);
  return std::unexpected("Could not send the feedback (the server said " + http::status_text(answer->status) +
                         ").");
}

}  // namespace doskel::app
