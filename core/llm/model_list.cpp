/*
 * Asks a provider over HTTP for its models and reduces the answer to id and name pairs.
 * llm_list_models picks the address, headers and entry parser by provider kind, and fetch_json
 * turns transport, status and decoding failures into one error path. An entry without a usable id
 * is dropped quietly, so a document of an unexpected shape yields an empty list and not an error.
 */
#include "core/llm/model_list.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/llm/json_read.hpp"

namespace doskel::core::llm {
namespace {

using nlohmann::json;

// Sends the request and answers its body as JSON, or the error of the
// status, the transport or the decoding.
Result<json> fetch_json(HttpClient& client, const HttpRequest& request, std::stop_token stop) {
  // Stays 0 until a response head arrives, which is how the check after the send tells "no answer"
  // from "an answer that broke off".
  long status = 0;
  std::string body;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) { status = head.status; };
  handlers.on_chunk = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto sent = client.send(request, stop, handlers);
  // With an error status already received, the status says more than the broken transfer. A 502
  // whose body breaks off is therefore reported as a 502 with an empty body, while a 200 that
  // breaks off, or a cancelled call, keeps the transport error.
  if (!sent) {
    if (status == 0 || sent.error().is_cancelled() || (status >= 200 && status <= 299))
      return std::unexpected(sent.error());
    body.clear();  // an unreadable error body only loses its message
  }
  if (auto error = llm_check_response(status, body)) return std::unexpected(std::move(*error));
  try {
    // An empty body also throws here, so a 200 without content becomes an error.
    return json::parse(body);
  } catch (const json::exception& e) {
    return fail(std::string("The answer could not be read as JSON: ") + e.what());
  }
}

// True just for an explicit boolean false. A missing member or one of another type does not count,
// so models that say nothing about a capability stay listed.
bool is_false(const json& object, std::string_view key) {
  const auto* member = json_member(object, key);
  return member && member->is_boolean() && !member->get<bool>();
}

}  // namespace

std::optional<ModelInfo> parse_model_list_entry(const json& value) {
  if (const auto* capabilities = json_member(value, "capabilities");
      capabilities && capabilities->is_object()) {
    if (is_false(*capabilities, "completion_chat") || is_false(*capabilities, "function_calling"))
      return std::nullopt;
  }
  const auto* id = json_string(value, "id");
  if (!id) return std::nullopt;
  const auto* name = json_string(value, "name");
  return ModelInfo{*id, name ? *name : *id};
}

std::optional<ModelInfo> parse_anthropic_model_entry(const json& value) {
  const auto* id = json_string(value, "id");
  if (!id) return std::nullopt;
  const auto* name = json_string(value, "display_name");
  return ModelInfo{*id, name ? *name : *id};
}

Result<std::vector<ModelInfo>> llm_list_models(const ModelEndpoint& endpoint, std::stop_token stop) {
  std::vector<ModelInfo> models;
  HttpRequest request;
  request.method = "GET";
  if (endpoint.provider.kind() == Provider::Kind::Anthropic) {
    if (!endpoint.api_key) return fail("No Anthropic API key.");
    // Accepts a base address with or without the version: one ending in "/v1" gets "/models"
    // appended, any other gets "/v1/models".
    request.url = endpoint.base_url + (endpoint.base_url.ends_with("/v1") ? "" : "/v1") + "/models?limit=100";
    request.add_header("x-api-key", *endpoint.api_key);
    request.add_header("anthropic-version", "2023-06-01");
    auto document = fetch_json(endpoint_client(endpoint), request, stop);
    if (!document) return std::unexpected(std::move(document.error()));
    if (const auto* data = json_member(*document, "data"); data && data->is_array())
      for (const auto& entry : *data)
        if (auto model = parse_anthropic_model_entry(entry)) models.push_back(std::move(*model));
    return models;
  }

  // No version is added here, so the base address must already contain one if the service needs
  // it.
  request.url = endpoint.base_url + "/models";
  if (endpoint.provider.kind() == Provider::Kind::OpenRouter) request.url += "?supported_parameters=tools";
  // A missing key is no error on this path; the request then goes out without the header.
  if (endpoint.api_key) request.add_header("Authorization", "Bearer " + *endpoint.api_key);
  auto document = fetch_json(endpoint_client(endpoint), request, stop);
  if (!document) return std::unexpected(std::move(document.error()));
  const json* candidates = json_member(*document, "data");
  // Falls back to a bare array such as [{"id":"a"}]. The pointer leads into `document`, which must
  // outlive the loop below.
  if (!candidates || !candidates->is_array()) candidates = document->is_array() ? &*document : nullptr;
  if (!candidates) return models;
  for (const auto& entry : *candidates)
    if (auto model = parse_model_list_entry(entry)) models.push_back(std::move(*model));
  // Compares ids byte by byte, so "Z" sorts before "a"; entries with equal ids keep the provider's
  // order.
  std::stable_sort(models.begin(), models.end(),
                   [](const ModelInfo& a, const ModelInfo& b) { return a.id < b.id; });
  return models;
}

std::string write_model_list_json(std::vector<ModelInfo> models) {
  std::string out = "[";
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":" + json_compact(json(std::move(models[i].id))) +
           ",\"name\":" + json_compact(json(std::move(models[i].name))) + "}";
  }
  out += ']';
  return out;
}

}  // namespace doskel::core::llm
