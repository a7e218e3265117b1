#include "core/connectors/plugin/template.hpp"

#include "base/text/percent.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::connectors::plugin {
namespace {

constexpr std::string_view kArgsPrefix = "args.";

// An argument in an address. One of dots alone would make a "." or ".."
// path segment, which reading the address takes away with the segment
// before it, so the request would climb out of the path the manifest set:
// its dots are encoded too, and it stays a name. ("/" is always encoded.)
std::string address_argument(std::string_view text) {
  if (!text.empty() && text.find_first_not_of('.') == std::string_view::npos)
    return percent_encode(text, "-_~");
  return percent_encode(text);
}

}  // namespace

std::string_view param_type_word(ParamType type) {
  switch (type) {
    case ParamType::String:
      return "string";
    case ParamType::Integer:
      return "integer";
    case ParamType::Number:
      return "number";
    case ParamType::Boolean:
      return "boolean";
  }
  return "string";
}

const PluginParam* TemplateContext::param(std::string_view name) const {
  for (const PluginParam& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

Result<Template> parse_template(std::string_view text, const TemplateContext& context) {
  Template result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) {
      result.parts.push_back({TemplatePart::Kind::Literal, std::string(text.substr(at))});
      break;
    }
    if (open > at)
      result.parts.push_back({TemplatePart::Kind::Literal, std::string(text.substr(at, open - at))});
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos)
      return fail("`" + std::string(text) + "` has a {{ without a closing }}.");
    const std::string name(trim_unicode_space(text.substr(open + 2, close - open - 2)));
    if (name.starts_with(kArgsPrefix)) {
      const std::string rest = name.substr(kArgsPrefix.size());
      if (!context.param(rest))
        return fail("`{{" + name + "}}` in `" + std::string(text) + "`: the tool has no parameter `" + rest +
                    "`.");
      result.parts.push_back({TemplatePart::Kind::Argument, rest});
    } else {
      if (!context.field_keys.contains(name))
        return fail("`{{" + name + "}}` in `" + std::string(text) +
                    "` is neither a field of the connector nor `args.<parameter>`.");
      result.parts.push_back({TemplatePart::Kind::Field, name});
    }
    at = close + 2;
  }
  return result;
}

std::optional<std::string> template_text_of_value(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

std::optional<std::string> render_template(const Template& tmpl, const ConnectorValues& values,
                                           const nlohmann::json& arguments, bool encode_arguments) {
  std::string out;
  for (const TemplatePart& part : tmpl.parts) {
    switch (part.kind) {
      case TemplatePart::Kind::Literal:
        out += part.text;
        break;
      case TemplatePart::Kind::Field:
        if (auto it = values.find(part.text); it != values.end()) out += it->second;
        break;
      case TemplatePart::Kind::Argument: {
        if (!arguments.is_object()) return std::nullopt;
        const auto it = arguments.find(part.text);
        if (it == arguments.end()) return std::nullopt;
        auto text = template_text_of_value(*it);
        if (!text) return std::nullopt;
        out += encode_arguments ? address_argument(*text) : *text;
        break;
      }
    }
  }
  return out;
}

std::optional<nlohmann::json> render_json_body(const nlohmann::json& body, const ConnectorValues& values,
                                               const nlohmann::json& arguments,
                                               const TemplateContext& context) {
  if (body.is_string()) {
    auto tmpl = parse_template(body.get_ref<const std::string&>(), context);
    if (!tmpl) return std::nullopt;
    if (tmpl->parts.size() == 1 && tmpl->parts[0].kind == TemplatePart::Kind::Argument) {
      if (!arguments.is_object()) return std::nullopt;
      const auto it = arguments.find(tmpl->parts[0].text);
      if (it == arguments.end() || it->is_null()) return std::nullopt;
      return *it;
    }
    auto text = render_template(*tmpl, values, arguments, false);
    if (!text) return std::nullopt;
    return nlohmann::json(std::move(*text));
  }
  if (body.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : body)
      if (auto rendered = render_json_body(element, values, arguments, context))
        out.push_back(std::move(*rendered));
    return out;
  }
  if (body.is_object()) {
    // nlohmann's object keeps its members in byte order of their names.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, member] : body.items())
      if (auto rendered = render_json_body(member, values, arguments, context))
        out[name] = std::move(*rendered);
    return out;
  }
  return body;
}

}  // namespace doskel::core::connectors::plugin
