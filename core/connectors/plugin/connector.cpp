#include "core/connectors/plugin/connector.hpp"

#include <algorithm>
#include <curl/curl.h>

#include <charconv>

#include "base/text/ascii.hpp"
#include "base/text/json_nesting.hpp"
#include "base/text/percent.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/connectors/plugin/host_pattern.hpp"

namespace doskel::core::connectors::plugin {
namespace {

constexpr std::string_view kHiddenMark = "\u2022\u2022\u2022";
constexpr std::size_t kMaxTextAnswerChars = 200'000;
constexpr std::size_t kMaxExcerptChars = 300;
std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// space becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text) {
  std::string out = percent_encode(text, "*-._ ");
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

// The rendered pairs, those without a value left out, as "a=1&b=2".
std::string form_pairs(const NamedTemplates& pairs, const ConnectorValues& values,
                       const nlohmann::json& args) {
  std::string out;
  for (const auto& [name, tmpl] : pairs) {
    auto text = render_template(tmpl, values, args, false);
    if (!text) continue;
    if (!out.empty()) out += '&';
    out += form_encode(name) + "=" + form_encode(*text);
  }
  return out;
}

// A field value of RFC 9110: no line breaks or other control characters
// (a tab is allowed).
bool is_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

struct Url {
  CURLU* handle = curl_url();
  ~Url() { curl_url_cleanup(handle); }

  std::optional<std::string> get(CURLUPart part) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

std::string url_fault(CURLUcode code, std::string_view text) {
  if (text.find("://") == std::string_view::npos && code == CURLUE_BAD_SCHEME)
    return "relative URL without a base";
  std::string reason = curl_url_strerror(code);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// The address the request goes to, checked for scheme and host; the query
// pairs appended.
Result<std::string> request_address(const PluginConnector& connector, const PluginRequest& request,
                                    const nlohmann::json& args, const ConnectorValues& values) {
  auto rendered = render_template(request.url, values, args, true);
  if (!rendered) return fail("The address is incomplete.");
  const std::string text(trim_unicode_space(*rendered));
  Url url;
  if (const CURLUcode code = curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK)
    return fail("The address `" + text + "` is not valid: " + url_fault(code, text) +
                ". Check the settings in /connectors.");
  if (url.get(CURLUPART_USER) || url.get(CURLUPART_PASSWORD))
    return fail("The address must not contain a user name or password.");
  auto raw_host = url.get(CURLUPART_HOST);
  if (!raw_host || raw_host->empty()) return fail("The address has no host.");
  std::string host = ascii_lower(*raw_host);
  while (host.ends_with('.')) host.pop_back();
  const std::string scheme = url.get(CURLUPART_SCHEME).value_or("");
  const bool this_computer = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (!(scheme == "https" || (scheme == "http" && this_computer)))
    return fail(host + ": only https is allowed (http only for this computer).");
  bool allowed = false;
  for (const std::string& pattern : connector.allowed_hosts)
    allowed = allowed || host_matches_pattern(host, pattern);
  if (!allowed)
    return fail(host + " is not one of the hosts this connector may call (" +
                join(connector.allowed_hosts, ", ") + "). Check the server address in /connectors.");

  auto address = url.get(CURLUPART_URL);
  if (!address) return fail("The address `" + text + "` is not valid. Check the settings in /connectors.");
  // Appended by hand: curl would rewrite the pairs' percent-encoding.
  const std::string query = form_pairs(request.query, values, args);
  if (query.empty()) return *address;
  const std::size_t hash = address->find('#');
  std::string fragment = hash == std::string::npos ? "" : address->substr(hash);
  address->resize(std::min(hash, address->size()));
  *address += (url.get(CURLUPART_QUERY) ? "&" : "?") + query + fragment;
  return *address;
}

// A step that indexes an array: an optional "+" and then only digits.
std::optional<std::size_t> array_index(std::string_view step) {
  if (step.starts_with('+')) step.remove_prefix(1);
  if (step.empty()) return std::nullopt;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(step.data(), step.data() + step.size(), index);
  if (error != std::errc() || end != step.data() + step.size()) return std::nullopt;
  return index;
}

Result<nlohmann::json> follow_path(nlohmann::json value, const std::vector<std::string>& path) {
  for (const std::string& step : path) {
    nlohmann::json next;
    if (value.is_array()) {
      const auto index = array_index(step);
      if (!index || *index >= value.size()) return fail("The answer has no `" + join(path, ".") + "`.");
      next = std::move(value[*index]);
    } else if (value.is_object() && value.contains(step)) {
      next = std::move(value[step]);
    } else {
      return fail("The answer has no `" + join(path, ".") + "`.");
    }
    value = std::move(next);
  }
  return value;
}

// How the answer of a successful request reaches the model: always an object.
Result<nlohmann::json> answer_value(const PluginHttpAnswer& answer, const PluginRequest& request) {
  if (answer.body.empty()) return nlohmann::json{{"status", answer.status}};
  // Deeper answers are kept as text.
  nlohmann::json value = json_nested_deeper_than(answer.body)
                             ? nlohmann::json(nlohmann::json::value_t::discarded)
                             : nlohmann::json::parse(answer.body, nullptr, false);
  if (value.is_discarded())
    value = nlohmann::json{{"text", std::string(utf8_prefix(utf8_lossy(answer.body), kMaxTextAnswerChars))}};
  if (!request.result_path.empty()) {
    TRY(found, follow_path(std::move(value), request.result_path));
    value = std::move(found);
  }
  if (value.is_object()) return value;
  return nlohmann::json{{"result", std::move(value)}};
}

Result<void> check_arguments(const PluginTool& tool, const nlohmann::json& args) {
  for (const auto& [name, _] : args.items()) {
    bool known = false;
    for (const PluginParam& param : tool.params) known = known || param.name == name;
    if (known) continue;
    std::vector<std::string> names;
    for (const PluginParam& param : tool.params) names.push_back(param.name);
    return fail("Unknown argument `" + name +
                "`. This tool takes: " + (names.empty() ? "none" : join(names, ", ")) + ".");
  }
  for (const PluginParam& param : tool.params) {
    const auto it = args.find(param.name);
    const bool given = it != args.end() && !it->is_null();
    if (given) {
      bool fits = false;
      switch (param.type) {
        case ParamType::String:
          fits = it->is_string();
          break;
        case ParamType::Integer:
          fits = it->is_number_integer();
          break;
        case ParamType::Number:
          fits = it->is_number();
          break;
        case ParamType::Boolean:
          fits = it->is_boolean();
          break;
      }
      if (!fits)
        return fail("Argument `" + param.name + "` must be a " + std::string(param_type_word(param.type)) +
                    ".");
      if (!param.enum_values.empty() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        bool listed = false;
        for (const std::string& value : param.enum_values) listed = listed || value == text;
        if (!listed)
          return fail("Argument `" + param.name + "` must be one of: " + join(param.enum_values, ", ") + ".");
      }
    } else if (param.required) {
      return fail("Missing argument `" + param.name + "`.");
    }
  }
  return {};
}

}  // namespace

Result<nlohmann::json> plugin_http_request(const PluginConnector& connector, const PluginHttpClient& client,
                                           const PluginRequest& request, const nlohmann::json& args,
                                           const ConnectorValues& values, const TemplateContext& context,
                                           std::stop_token stop) {
  TRY(address, request_address(connector, request, args, values));
  PluginHttpRequest http;
  http.method = request.method;
  http.url = std::move(address);
  bool has_content_type = false;
  for (const auto& [name, tmpl] : request.headers) {
    auto value = render_template(tmpl, values, args, false);
    if (!value) continue;
    if (!is_header_value(*value)) return fail("The value for header `" + name + "` is not valid.");
    has_content_type = has_content_type || ascii_iequals(name, "content-type");
    http.headers.emplace_back(name, std::move(*value));
  }
  std::string content_type;
  if (const auto* json_body = std::get_if<nlohmann::json>(&request.body)) {
    // A body whose every member was left out is sent as an empty object.
    http.body = render_json_body(*json_body, values, args, context)
                    .value_or(nlohmann::json::object())
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    content_type = "application/json";
  } else if (const auto* form = std::get_if<NamedTemplates>(&request.body)) {
    http.body = form_pairs(*form, values, args);
    content_type = "application/x-www-form-urlencoded";
  }
  if (!content_type.empty() && !has_content_type) http.headers.emplace_back("Content-Type", content_type);

  TRY(answer, client.send(http, stop));
  if (answer.body.size() > kMaxAnswerBytes)
    return fail("The answer is too large (" + std::to_string(answer.body.size()) + " bytes).");
  if (answer.status >= 300 && answer.status <= 399)
    return fail("The server answered with a redirect (HTTP " + std::to_string(answer.status) +
                "), which is not followed.");
  if (answer.status < 200 || answer.status > 299)
    return fail(connector.name + " answered HTTP " + std::to_string(answer.status) + ": " +
                answer_excerpt(utf8_lossy(answer.body)));
  return answer_value(answer, request);
}

Result<nlohmann::json> plugin_call_tool(const PluginConnector& connector, const PluginHttpClient& client,
                                        const std::string& name, const ConnectorValues& values,
                                        const nlohmann::json& args, std::stop_token stop) {
  const PluginTool* tool = nullptr;
  for (const PluginTool& candidate : connector.tools)
    if (candidate.tool.name == name) tool = &candidate;
  if (!tool) return fail("Unknown tool `" + name + "`.");
  const auto hidden = [&](Error error) {
    error.message = hide_secret_values(std::move(error.message), connector.fields, values);
    return std::unexpected(std::move(error));
  };
  const nlohmann::json arguments = args.is_null() ? nlohmann::json::object() : args;
  if (!arguments.is_object()) return hidden(Error("Tool arguments must be an object."));
  if (auto checked = check_arguments(*tool, arguments); !checked) return hidden(checked.error());
  auto result = plugin_http_request(connector, client, tool->request, arguments, values,
                                    connector.template_context(tool), stop);
  if (!result) return hidden(result.error());
  return result;
}

std::string hide_secret_values(std::string text, std::span<const PluginField> fields,
                               const ConnectorValues& values) {
  for (const PluginField& field : fields) {
    if (field.field.kind != FieldKind::Password) continue;
    const auto it = values.find(field.field.key);
    if (it == values.end() || it->second.size() < 4) continue;
    const std::string& secret = it->second;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kHiddenMark.size()))
      text.replace(at, secret.size(), kHiddenMark);
  }
  return text;
}

std::string answer_excerpt(std::string_view text) {
  std::u32string kept;
  for (const char32_t c : utf8_decode_lossy(text)) {
    if (!((c >= 32 && c <= 126) || c >= 160)) continue;
    kept += c;
    if (kept.size() == kMaxExcerptChars) break;
  }
  return std::string(trim_unicode_space(utf8_encode(kept)));
}

HttpPluginConnector::HttpPluginConnector(std::shared_ptr<const PluginConnector> record,
                                         std::shared_ptr<const PluginHttpClient> client)
    : record_(std::move(record)), client_(std::move(client)) {}

const PluginHttpClient& HttpPluginConnector::client() const {
  if (client_) return *client_;
  static const auto shared = plugin_http_client();
  return *shared;
}

std::vector<ConnectorField> HttpPluginConnector::settings_fields() const {
  std::vector<ConnectorField> fields;
  for (const PluginField& field : record_->fields) fields.push_back(field.field);
  return fields;
}

std::vector<ConnectorTool> HttpPluginConnector::tool_specs() const {
  std::vector<ConnectorTool> tools;
  for (const PluginTool& tool : record_->tools) tools.push_back(tool.tool);
  return tools;
}

std::optional<std::string> HttpPluginConnector::describe_call(const std::string& tool,
                                                              const nlohmann::json& args) const {
  std::string title = tool;
  for (const PluginTool& candidate : record_->tools)
    if (candidate.tool.name == tool) title = candidate.tool.title;
  std::string text = title + "\nvia " + join(record_->allowed_hosts, ", ") + "\n\n";
  if (args.is_object() && !args.empty())
    text += args.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return text;
}

Result<std::string> HttpPluginConnector::test_values(const ConnectorValues& values) const {
  if (!record_->test) return std::string("Saved. This connector has no connection test.");
  auto result = plugin_http_request(*record_, client(), *record_->test, nullptr, values,
                                    record_->template_context(nullptr));
  if (!result) {
    Error error = std::move(result.error());
    error.message = hide_secret_values(std::move(error.message), record_->fields, values);
    return std::unexpected(std::move(error));
  }
  return record_->name + " answered.";
}

Result<nlohmann::ordered_json> HttpPluginConnector::run_tool_call(const std::string& tool,
                                                                  const ConnectorValues& values,
                                                                  const nlohmann::json& args) const {
  return run_tool_call_in(ToolCallPlace{}, tool, values, args);
}

Result<nlohmann::ordered_json> HttpPluginConnector::run_tool_call_in(const ToolCallPlace& place,
                                                                     const std::string& tool,
                                                                     const ConnectorValues& values,
                                                                     const nlohmann::json& args) const {
  TRY(answer, plugin_call_tool(*record_, client(), tool, values, args, place.stop));
  return nlohmann::ordered_json(std::move(answer));
}

}  // namespace doskel::core::connectors::plugin
