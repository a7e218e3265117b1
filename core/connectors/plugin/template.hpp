// The request texts of a plug-in connector: templates naming, between double
// braces, a setting of the connector ("{{api_key}}") or an argument of the
// call ("{{args.q}}"). A template is parsed and checked once, when the
// manifest compiles, against what the manifest declares; it is rendered at
// every call with the saved settings and the call's arguments. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::core::connectors::plugin {

enum class ParamType { String, Integer, Number, Boolean };

// "string", "integer", "number" or "boolean".
std::string_view param_type_word(ParamType type);

// One argument of a plug-in tool.
struct PluginParam {
  std::string name;
  ParamType type = ParamType::String;
  bool required = false;
  std::vector<std::string> enum_values;
};

// What a template may name: the manifest's field keys and the tool's
// parameters (none for the connection test).
struct TemplateContext {
  std::set<std::string> field_keys;
  std::vector<PluginParam> params;

  const PluginParam* param(std::string_view name) const;
};

struct TemplatePart {
  enum class Kind { Literal, Field, Argument };
  Kind kind = Kind::Literal;
  // The literal text (never empty), the settings key, or the parameter name.
  std::string text;

  bool operator==(const TemplatePart&) const = default;
};

struct Template {
  std::vector<TemplatePart> parts;

  bool operator==(const Template&) const = default;
};

Result<Template> parse_template(std::string_view text, const TemplateContext& context);

// The text, or none when an argument the template names is missing, null, an
// array or an object. With `encode_arguments` every argument's text is
// percent-encoded, the dots of one that is only dots too; literal text and
// settings are never encoded, so a base address keeps its "/" and ":".
std::optional<std::string> render_template(const Template& tmpl, const ConnectorValues& values,
                                           const nlohmann::json& arguments, bool encode_arguments);

// A "json" body with its strings rendered. A string that is exactly one
// argument reference becomes that argument's JSON value; strings, members and
// array elements without a value are left out. None: the body itself was
// left out.
std::optional<nlohmann::json> render_json_body(const nlohmann::json& body, const ConnectorValues& values,
                                               const nlohmann::json& arguments,
                                               const TemplateContext& context);

// A string as it is, a number as its JSON text, a boolean as "true" or
// "false"; anything else has no text.
std::optional<std::string> template_text_of_value(const nlohmann::json& value);

}  // namespace doskel::core::connectors::plugin
