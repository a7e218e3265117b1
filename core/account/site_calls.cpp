#include "core/account/site_calls.hpp"

#include "base/text/utf8.hpp"

namespace doskel::core::account {

namespace {

std::string site_page_path(std::string_view slug) { return "/v1/site/apps/" + percent_encode_segment(slug); }

std::string site_json_text(const store::ojson& value) {
  return value.dump(-1, ' ', false, store::ojson::error_handler_t::replace);
}

}  // namespace

Result<void> api_site_put_file(ApiClient& client, std::string_view sha256, std::string_view bytes) {
  ApiRequest request;
  request.method = "PUT";
  request.path = "/v1/site/files/" + percent_encode_segment(sha256);
  request.body = std::string(bytes);
  request.content_type = "application/octet-stream";
  auto answer = client.send(request);
  if (!answer) return std::unexpected(api_error_with_server_message(client, answer.error()));
  return {};
}

Result<store::SitePage> api_site_put_page(ApiClient& client, std::string_view slug,
                                          const SitePageUpload& page) {
  const store::ojson gun = page.gun ? store::to_json(*page.gun) : store::ojson();
  const store::ojson body = {
      {"title", page.title}, {"html", page.html}, {"shared", {{"gun", gun}}}, {"files", page.files}};
  ApiRequest request;
  request.method = "PUT";
  request.path = site_page_path(slug);
  request.body = site_json_text(body);
  auto answer = client.send(request);
  if (!answer) return std::unexpected(api_error_with_server_message(client, answer.error()));
  return api_response_json<store::SitePage>(*answer);
}

Result<store::ojson> api_site_set_handle(ApiClient& client, std::string_view handle) {
  ApiRequest request;
  request.method = "PUT";
  request.path = "/v1/site/handle";
  request.body = site_json_text({{"handle", handle}});
  auto answer = client.send(request);
  if (!answer) return std::unexpected(api_error_with_server_message(client, answer.error()));
  if (utf8_is_blank(answer->body)) return store::ojson();
  auto value = store::parse_answer(answer->body);
  return value ? std::move(*value) : store::ojson();
}

Result<void> api_site_delete_page(ApiClient& client, std::string_view slug, bool delete_data) {
  ApiRequest request;
  request.method = "DELETE";
  request.path = site_page_path(slug);
  if (delete_data) request.query.emplace_back("data", "delete");
  auto answer = client.send(request);
  if (!answer && answer.error().status != 404)
    return std::unexpected(api_error_with_server_message(client, answer.error()));
  return {};
}

}  // namespace doskel::core::account
