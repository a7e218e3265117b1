#include "core/connectors/plugin/request.hpp"

#include <array>

#include "base/text/ascii.hpp"

namespace doskel::core::connectors::plugin {
namespace {

// The headers curl or the connection itself decide; a manifest setting them
// could smuggle a second request or break the framing.
bool is_reserved_header(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kReserved = {"host", "transfer-encoding", "upgrade",
                                                                "connection", "content-length"};
  const std::string lower = ascii_lower(name);
  for (std::string_view reserved : kReserved)
    if (lower == reserved) return true;
  return false;
}

// The first template error among the body's strings (member names are not
// templates).
std::optional<std::string> first_body_template_error(const nlohmann::json& value,
                                                     const TemplateContext& context) {
  if (value.is_string()) {
    auto parsed = parse_template(value.get_ref<const std::string&>(), context);
    if (!parsed) return parsed.error().message;
  } else if (value.is_structured()) {
    for (const auto& element : value)
      if (auto error = first_body_template_error(element, context)) return error;
  }
  return std::nullopt;
}

Result<NamedTemplates> parse_named(const std::map<std::string, std::string>& texts,
                                   const TemplateContext& context, std::string_view label,
                                   std::string_view what) {
  NamedTemplates out;
  for (const auto& [name, text] : texts) {
    auto parsed = parse_template(text, context);
    if (!parsed)
      return fail(std::string(label) + ", " + std::string(what) + " `" + name +
                  "`: " + parsed.error().message);
    out.emplace_back(name, std::move(*parsed));
  }
  return out;
}

}  // namespace

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

Result<PluginRequest> compile_plugin_request(const HttpRaw& raw, std::string_view label_view,
                                             ToolAccess access, const TemplateContext& context) {
  const std::string label(label_view);
  PluginRequest request;
  request.method = ascii_upper(raw.method);
  const std::string& method = request.method;
  if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
    return fail(label + ": method must be GET, POST, PUT, PATCH or DELETE.");
  if (method != "GET" && access == ToolAccess::Read)
    return fail(label + ": a " + method +
                " request changes data, so the tool needs access = \"change\" or \"send\".");

  auto url = parse_template(raw.url, context);
  if (!url) return fail(label + ": " + url.error().message);
  for (const TemplatePart& part : url->parts) {
    if (part.kind != TemplatePart::Kind::Argument) continue;
    const PluginParam* param = context.param(part.text);
    if (!param || !param->required)
      return fail(label + ": `args." + part.text + "` is used in the url, so it must be required.");
  }
  const bool starts_well = !url->parts.empty() && (url->parts.front().kind == TemplatePart::Kind::Field ||
                                                   (url->parts.front().kind == TemplatePart::Kind::Literal &&
                                                    url->parts.front().text.starts_with("http")));
  if (!starts_well)
    return fail(label + ": the url must start with https:// or with a setting such as {{base_url}}.");
  request.url = std::move(*url);

  auto query = parse_named(raw.query, context, label, "query");
  if (!query) return std::unexpected(query.error());
  request.query = std::move(*query);
  auto headers = parse_named(raw.headers, context, label, "header");
  if (!headers) return std::unexpected(headers.error());
  for (const auto& [name, _] : *headers) {
    if (is_reserved_header(name)) return fail(label + ": the header `" + name + "` can't be set.");
    if (!is_header_name(name)) return fail(label + ": `" + name + "` is not a valid header name.");
  }
  request.headers = std::move(*headers);

  if (raw.body) {
    if (method == "GET") return fail(label + ": a GET request has no body.");
    if (raw.body->has_date) return fail(label + ", body: dates are not supported in a body; use a string.");
    const nlohmann::json& body = raw.body->value;
    if (!body.is_object()) return fail(label + ": the body must be a table.");
    if (raw.body_format == "json") {
      if (auto error = first_body_template_error(body, context)) return fail(label + ", body: " + *error);
      request.body = body;
    } else if (raw.body_format == "form") {
      NamedTemplates form;
      for (const auto& [name, value] : body.items()) {
        auto text = template_text_of_value(value);
        if (!text) return fail(label + ": form field `" + name + "` must be text, a number or on/off.");
        auto parsed = parse_template(*text, context);
        if (!parsed) return fail(label + ", body: " + parsed.error().message);
        form.emplace_back(name, std::move(*parsed));
      }
      request.body = std::move(form);
    } else {
      return fail(label + ": body_format `" + raw.body_format + "` is not json or form.");
    }
  }

  std::size_t start = 0;
  while (start <= raw.result_path.size()) {
    const std::size_t dot = raw.result_path.find('.', start);
    const std::size_t end = dot == std::string::npos ? raw.result_path.size() : dot;
    if (end > start) request.result_path.push_back(raw.result_path.substr(start, end - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return request;
}

}  // namespace doskel::core::connectors::plugin
