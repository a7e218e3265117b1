#include "app/state/account/api_calls.hpp"

#include "base/json_kind.hpp"

#include <utility>

#include "app/platform/fetch/http_client.hpp"
#include "base/text/percent.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kBodyShown = 200;

std::string bearer(const AccountServerClient& client) { return "Bearer " + client.session_token(); }

// The failure of one exchange as the person reads it.
Error exchange_error(AccountServerClient& client, const Result<http::Response>& answer) {
  const std::string base = client.base_url();
  if (!answer) return Error("could not reach the API server at " + base + ": " + answer.error().message);
  if (answer->status == 401) client.mark_signed_out();
  if (answer->status == 401 || answer->status == 403)
    return Error("signed_out: not signed in to the API server at " + base);
  return Error("the API server at " + base + " answered " + std::to_string(answer->status) + " " +
               std::string(utf8_prefix(utf8_lossy(answer->body), kBodyShown)));
}

bool failed(const Result<http::Response>& answer) { return !answer || answer->status >= 400; }

// The "ok" value of a remote call's answer, or its error.
Result<Json> rpc_call(AccountServerClient& client, std::string_view method, const Json& arguments) {
  http::Request request;
  request.method = "POST";
  request.url = client.base_url() + "/v1/rpc/" + std::string(method);
  request.headers = {{"Authorization", bearer(client)}, {"Content-Type", "application/json"}};
  request.body = arguments.dump();
  auto answer = http::send(request);
  if (failed(answer)) return std::unexpected(exchange_error(client, answer));

  Json envelope;
  try {
    envelope = Json::parse(answer->body);
  } catch (const Json::exception& e) {
    return fail(std::string("unreadable answer from the API server: Failed to read JSON: ") + e.what());
  }
  if (envelope.is_object() && envelope.size() == 1) {
    if (auto ok = envelope.find("ok"); ok != envelope.end()) return *ok;
    if (auto error = envelope.find("error"); error != envelope.end() && error->is_object() &&
                                             error->contains("kind") && (*error)["kind"].is_string() &&
                                             error->contains("message") && (*error)["message"].is_string()) {
      if ((*error)["kind"] == "no_rows") return fail_no_rows();
      return fail((*error)["message"].get<std::string>());
    }
  }
  return fail("unreadable answer from the API server: Failed to read JSON: not an answer of a remote call");
}

Result<http::Response> gallery_get(AccountServerClient& client, const std::string& path) {
  http::Request request;
  request.url = client.base_url() + path;
  request.headers = {{"Authorization", bearer(client)}};
  return http::send(request);
}

}  // namespace

Result<std::optional<std::string>> rpc_call_with_string(AccountServerClient& client, std::string_view method,
                                                        std::string_view text) {
  auto value = rpc_call(client, method, Json::array({std::string(text)}));
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return fail("unexpected answer to " + std::string(method) + ": invalid type: " + json_value_kind(*value) +
                ", expected a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<void> rpc_call_with_two_strings(AccountServerClient& client, std::string_view method,
                                       std::string_view first, std::string_view second) {
  auto value = rpc_call(client, method, Json::array({std::string(first), std::string(second)}));
  if (!value) return std::unexpected(value.error());
  if (!value->is_null())
    return fail("unexpected answer to " + std::string(method) + ": invalid type: " + json_value_kind(*value) +
                ", expected unit");
  return {};
}

namespace {

// GET <base>/v1/public/<kind>: the array the server answers.
Result<Json> public_list(AccountServerClient& client, const std::string& kind, bool brief) {
  auto answer = gallery_get(client, "/v1/public/" + kind + (brief ? "?brief=true" : ""));
  if (failed(answer)) return std::unexpected(exchange_error(client, answer));
  Json list;
  try {
    list = Json::parse(answer->body);
  } catch (const Json::exception& e) {
    return fail(std::string("Failed to read JSON: ") + e.what());
  }
  if (!list.is_array())
    return fail("Failed to read JSON: invalid type: " + json_value_kind(list) + ", expected a sequence");
  return list;
}

Result<std::optional<Json>> public_entry(AccountServerClient& client, const std::string& kind,
                                         std::string_view id) {
  if (!client.health().public_pages) {
    auto list = public_list(client, kind, false);
    if (!list) return std::unexpected(list.error());
    for (const Json& entry : *list)
      if (entry.is_object() && entry.contains("id") && entry["id"].is_string() && entry["id"] == id)
        return std::optional<Json>(entry);
    return std::optional<Json>();
  }
  auto answer = gallery_get(client, "/v1/public/" + kind + "/" + percent_encode_segment(id));
  if (answer && answer->status == 404) return std::optional<Json>();
  if (failed(answer)) return std::unexpected(exchange_error(client, answer));
  try {
    return std::optional<Json>(Json::parse(answer->body));
  } catch (const Json::exception& e) {
    return fail(std::string("Failed to read JSON: ") + e.what());
  }
}

}  // namespace

Result<Json> api_public_design_systems(AccountServerClient& client, bool brief) {
  return public_list(client, "design-systems", brief);
}

Result<std::optional<Json>> api_public_design_system(AccountServerClient& client, std::string_view id) {
  return public_entry(client, "design-systems", id);
}

Result<Json> api_public_themes(AccountServerClient& client, bool brief) {
  return public_list(client, "themes", brief);
}

Result<std::optional<Json>> api_public_theme(AccountServerClient& client, std::string_view id) {
  return public_entry(client, "themes", id);
}

namespace {

Result<Json> parsed_body(const http::Response& answer) {
  try {
    return Json::parse(answer.body);
  } catch (const Json::exception& e) {
    return fail(std::string("Failed to read JSON: ") + e.what());
  }
}

}  // namespace

Result<std::optional<PublicApp>> api_public_app_info(AccountServerClient& client, std::string_view owner,
                                                     std::int64_t id) {
  if (client.health().public_pages) {
    auto answer = gallery_get(
        client, "/v1/public/apps/" + percent_encode_segment(owner) + "/" + std::to_string(id) + "/info");
    if (answer && answer->status == 404) return std::optional<PublicApp>();
    if (failed(answer)) return std::unexpected(exchange_error(client, answer));
    auto body = parsed_body(*answer);
    if (!body) return std::unexpected(body.error());
    auto app = read_public_app(*body);
    if (!app) return fail("Failed to read JSON: " + app.error().message);
    return std::optional<PublicApp>(std::move(*app));
  }
  auto answer = gallery_get(client, "/v1/public/apps");
  if (failed(answer)) return std::unexpected(exchange_error(client, answer));
  auto list = parsed_body(*answer);
  if (!list) return std::unexpected(list.error());
  if (!list->is_array())
    return fail("Failed to read JSON: invalid type: " + json_value_kind(*list) + ", expected a sequence");
  for (const Json& entry : *list) {
    auto app = read_public_app(entry);
    if (!app) return fail("Failed to read JSON: " + app.error().message);
    if (app->owner == owner && app->id == id) return std::optional<PublicApp>(std::move(*app));
  }
  return std::optional<PublicApp>();
}

Error api_exchange_error(AccountServerClient& client, const Result<http::Response>& answer) {
  return exchange_error(client, answer);
}

std::string percent_encode_segment(std::string_view text) { return percent_encode(text, "-_~"); }

}  // namespace doskel::app
