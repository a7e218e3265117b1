#include "core/connectors/plugin/compile.hpp"

#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/connectors/plugin/host_pattern.hpp"
#include "core/connectors/plugin/manifest_records.hpp"

namespace doskel::core::connectors::plugin {
namespace {

// Providers refuse longer tool names, so every turn offering one would fail.
constexpr std::size_t kMaxModelToolName = 64;

bool is_identifier(std::string_view text, std::size_t max, bool underscores) {
  if (text.empty() || text.size() > max || text[0] < 'a' || text[0] > 'z') return false;
  for (const char c : text.substr(1)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (underscores && c == '_');
    if (!ok) return false;
  }
  return true;
}

Result<void> check_text(std::string_view text, const std::string& label, std::size_t max, bool line_breaks) {
  if (utf8_is_blank(text)) return fail(label + " is empty.");
  if (utf8_length(text) > max) return fail(label + " is longer than " + std::to_string(max) + " characters.");
  for (const char32_t c : utf8_decode_lossy(text)) {
    const bool control = c <= 31 || (c >= 127 && c <= 159);
    if (control && !(line_breaks && (c == '\t' || c == '\n')))
      return fail(label + " has control characters.");
  }
  return {};
}

std::optional<FieldKind> field_kind(std::string_view kind) {
  if (kind == "text") return FieldKind::Text;
  if (kind == "number") return FieldKind::Number;
  if (kind == "password") return FieldKind::Password;
  if (kind == "select") return FieldKind::Select;
  if (kind == "bool") return FieldKind::Bool;
  return std::nullopt;
}

std::optional<ToolAccess> tool_access(std::string_view access) {
  if (access == "read") return ToolAccess::Read;
  if (access == "change") return ToolAccess::Change;
  if (access == "send") return ToolAccess::Send;
  return std::nullopt;
}

std::optional<ParamType> param_type(std::string_view type) {
  if (type == "string") return ParamType::String;
  if (type == "integer") return ParamType::Integer;
  if (type == "number") return ParamType::Number;
  if (type == "boolean") return ParamType::Boolean;
  return std::nullopt;
}

Result<PluginField> compile_field(const FieldRaw& raw, const std::vector<PluginField>& earlier) {
  if (!is_identifier(raw.key, 32, true))
    return fail("field key `" + raw.key + "` must be lowercase letters, digits and _.");
  for (const PluginField& field : earlier)
    if (field.field.key == raw.key) return fail("field `" + raw.key + "` appears twice.");
  TRY_VOID(check_text(raw.label, "label of `" + raw.key + "`", 60, false));
  const auto kind = field_kind(raw.kind);
  if (!kind)
    return fail("field `" + raw.key + "`: kind `" + raw.kind +
                "` is not text, number, password, select or bool.");
  if (*kind == FieldKind::Password && !raw.default_value.empty())
    return fail("field `" + raw.key + "`: a password can't have a default.");
  if (*kind == FieldKind::Select && raw.options.empty())
    return fail("field `" + raw.key + "`: a select needs options.");
  PluginField field;
  field.field.key = raw.key;
  field.field.label = raw.label;
  field.field.kind = *kind;
  field.field.default_value = raw.default_value;
  field.field.required = raw.required;
  field.field.placeholder = raw.placeholder;
  field.field.help = raw.help;
  field.field.options = raw.options;
  return field;
}

// The parameters and the input schema offered to the model.
Result<std::vector<PluginParam>> compile_params(const ToolRaw& raw, nlohmann::json& schema) {
  const std::string& tool = raw.name;
  std::vector<PluginParam> params;
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  for (const ParamRaw& p : raw.params) {
    if (!is_identifier(p.name, 32, true))
      return fail("tool `" + tool + "`: parameter name `" + p.name +
                  "` must be lowercase letters, digits and _.");
    for (const PluginParam& earlier : params)
      if (earlier.name == p.name)
        return fail("tool `" + tool + "`: parameter `" + p.name + "` appears twice.");
    const auto type = param_type(p.type);
    if (!type)
      return fail("tool `" + tool + "`, parameter `" + p.name + "`: type `" + p.type +
                  "` is not string, integer, number or boolean.");
    if (*type != ParamType::String && !p.enum_values.empty())
      return fail("tool `" + tool + "`, parameter `" + p.name + "`: enum is only for strings.");
    if (!p.description.empty()) {
      if (auto ok = check_text(p.description, "description of parameter `" + p.name + "`", 300, false); !ok)
        return fail("tool `" + tool + "`: " + ok.error().message);
    }
    nlohmann::json property = {{"type", param_type_word(*type)}, {"description", p.description}};
    if (!p.enum_values.empty()) property["enum"] = p.enum_values;
    properties[p.name] = std::move(property);
    if (p.required) required.push_back(p.name);
    params.push_back({p.name, *type, p.required, p.enum_values});
  }
  schema = {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", std::move(required)},
            {"additionalProperties", false}};
  return params;
}

Result<PluginTool> compile_tool(const ToolRaw& raw, const std::vector<PluginTool>& earlier,
                                const PluginConnector& connector) {
  if (!is_identifier(raw.name, 40, true))
    return fail("tool name `" + raw.name + "` must be lowercase letters, digits and _.");
  for (const PluginTool& tool : earlier)
    if (tool.tool.name == connector.id + "_" + raw.name)
      return fail("tool `" + raw.name + "` appears twice.");
  const std::string model_name = connector.id + "_" + raw.name;
  if (model_name.size() > kMaxModelToolName)
    return fail("tool `" + raw.name + "`: the tool name `" + model_name + "` is longer than 64 characters.");
  TRY_VOID(check_text(raw.title, "title of `" + raw.name + "`", 60, false));
  TRY_VOID(check_text(raw.description, "description of `" + raw.name + "`", 1000, true));
  const auto access = tool_access(raw.access);
  if (!access)
    return fail("tool `" + raw.name + "`: access `" + raw.access + "` is not read, change or send.");
  PluginTool tool;
  TRY(params, compile_params(raw, tool.tool.input_schema));
  tool.params = std::move(params);
  TemplateContext context = connector.template_context(nullptr);
  context.params = tool.params;
  TRY(request, compile_plugin_request(raw.http, "tool `" + raw.name + "`", *access, context));
  tool.request = std::move(request);
  tool.tool.name = model_name;
  tool.tool.title = raw.title;
  tool.tool.description = raw.description;
  tool.tool.access = *access;
  return tool;
}

}  // namespace

std::string_view plugin_source_text(PluginSource source) {
  return source == PluginSource::Machine ? "machine" : "user";
}

TemplateContext PluginConnector::template_context(const PluginTool* tool) const {
  TemplateContext context;
  for (const PluginField& field : fields) context.field_keys.insert(field.field.key);
  if (tool) context.params = tool->params;
  return context;
}

Result<PluginConnector> compile_plugin_manifest(std::string_view text, std::string hash, PluginSource source,
                                                const std::filesystem::path& path) {
  auto read = read_manifest_records(text);
  if (!read) return fail("connector.toml: " + read.error().message);
  const Manifest& manifest = *read;

  if (manifest.id.size() < 2 || !is_identifier(manifest.id, 24, false))
    return fail("id must be 2 to 24 lowercase letters and digits, starting with a letter (no underscores).");
  TRY_VOID(check_text(manifest.name, "name", 40, false));
  TRY_VOID(check_text(manifest.description, "description", 200, false));
  TRY_VOID(check_text(manifest.guide, "guide", 2000, true));
  if (!manifest.version.empty()) TRY_VOID(check_text(manifest.version, "version", 20, false));
  if (!manifest.publisher.empty()) TRY_VOID(check_text(manifest.publisher, "publisher", 60, false));
  if (manifest.allowed_hosts.empty())
    return fail("allowed_hosts must list the hosts the connector may call.");
  TRY(hosts, normalize_host_patterns(manifest.allowed_hosts));
  if (manifest.tools.empty() || manifest.tools.size() > 40)
    return fail("a connector needs between 1 and 40 tools.");
  if (manifest.fields.size() > 32) return fail("a connector can have at most 32 fields.");

  PluginConnector connector;
  connector.id = manifest.id;
  connector.name = manifest.name;
  connector.description = manifest.description;
  connector.guide = manifest.guide;
  // Every field is known before the first tool, so a template may name a
  // field declared after its tool.
  for (const FieldRaw& raw : manifest.fields) {
    TRY(field, compile_field(raw, connector.fields));
    connector.fields.push_back(std::move(field));
  }
  for (const ToolRaw& raw : manifest.tools) {
    TRY(tool, compile_tool(raw, connector.tools, connector));
    connector.tools.push_back(std::move(tool));
  }
  if (manifest.test) {
    TRY(test, compile_plugin_request(*manifest.test, "[test]", ToolAccess::Change,
                                     connector.template_context(nullptr)));
    if (test.method != "GET") return fail("[test]: the test request must be a GET.");
    connector.test = std::move(test);
  }
  connector.allowed_hosts = hosts;
  connector.info.source = std::string(plugin_source_text(source));
  connector.info.publisher = manifest.publisher;
  connector.info.version = manifest.version;
  connector.info.hosts = std::move(hosts);
  connector.info.hash = std::move(hash);
  connector.info.path = path.string();
  return connector;
}

}  // namespace doskel::core::connectors::plugin
