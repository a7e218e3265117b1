/*
 * Turns the text of a manifest into an McpManifest, and that record into the fields of a settings
 * form. The text passes an encoding check and a shape check before the parser sees it; manifest_of
 * then walks the root table and hands each entry of `fields` to field_of. Both refuse unknown keys
 * before reading a value. The reading helpers return a Result, so the first failure travels up
 * through TRY and a half-filled record never reaches the caller.
 */
#include "app/connectors/mcp/mcp_manifest.hpp"

#include <array>
#include <sstream>

#include "base/text/toml.hpp"

#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/toml/toml_shape.hpp"

namespace doskel::app::mcp {
namespace {

// Two uses: the gate manifest_of applies first, and the list its error text shows in this order. A
// key read below but absent here would be refused before it is reached.
constexpr std::array<std::string_view, 10> kManifestKeys = {
    "id", "name", "description", "version", "publisher", "guide", "command", "args", "env", "fields"};
constexpr std::array<std::string_view, 8> kFieldKeys = {"key",     "label",       "kind", "required",
                                                        "default", "placeholder", "help", "options"};

// The table iterates in key order, so of several unknown keys the alphabetically first is named,
// not the first one written.
template <std::size_t N>
Result<void> only_known_keys(const toml::table& table, const std::array<std::string_view, N>& known) {
  for (const auto& [key, value] : table) {
    bool found = false;
    for (auto name : known) found = found || key.str() == name;
    if (found) continue;
    std::string expected;
    // The empty test leaves the comma off the first name: `id` and then `name` give "`id`,
    // `name`".
    for (auto name : known) expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
    return fail("unknown field `" + std::string(key.str()) + "`, expected one of " + expected);
  }
  return {};
}

// Scalars are shown with their value so that the person can find the spot in the file. Dates,
// times and date-times are the kinds left for the last line.
std::string described(const toml::node& node) {
  if (const auto* text = node.as_string()) return "string \"" + text->get() + "\"";
  if (const auto* number = node.as_integer()) return "integer `" + std::to_string(number->get()) + "`";
  if (const auto* number = node.as_floating_point()) {
    // A stream prints 1.5 as `1.5`, where std::to_string would give 1.500000.
    std::ostringstream out;
    out << number->get();
    return "floating point `" + out.str() + "`";
  }
  if (const auto* flag = node.as_boolean())
    return std::string("boolean `") + (flag->get() ? "true" : "false") + "`";
  if (node.is_array()) return "array";
  if (node.is_table()) return "table";
  return "date or time";
}

Error wrong_type(const toml::node& node, std::string_view expected) {
  return Error("invalid type: " + described(node) + ", expected " + std::string(expected));
}

// `required` asks only that the key is present: an empty string passes here. An absent optional
// key also gives "", so callers cannot tell the two apart, but a value of the wrong type fails
// even when the key is optional.
Result<std::string> text_of(const toml::table& table, std::string_view key, bool required) {
  const toml::node* node = table.get(key);
  if (!node) {
    if (required) return fail("missing field `" + std::string(key) + "`");
    return std::string();
  }
  if (const auto* text = node->as_string()) return text->get();
  return std::unexpected(wrong_type(*node, "a string"));
}

// An absent key gives an empty list. One item that is not a string fails the whole list, and the
// error describes that item, not the array.
Result<std::vector<std::string>> texts_of(const toml::table& table, std::string_view key) {
  std::vector<std::string> texts;
  const toml::node* node = table.get(key);
  if (!node) return texts;
  const auto* array = node->as_array();
  if (!array) return std::unexpected(wrong_type(*node, "an array of strings"));
  for (const auto& item : *array) {
    const auto* text = item.as_string();
    if (!text) return std::unexpected(wrong_type(item, "a string"));
    texts.push_back(text->get());
  }
  return texts;
}

Result<McpFieldRecord> field_of(const toml::node& node) {
  const auto* table = node.as_table();
  if (!table) return std::unexpected(wrong_type(node, "a table"));
  TRY_VOID(only_known_keys(*table, kFieldKeys));
  McpFieldRecord field;
  TRY(key, text_of(*table, "key", true));
  TRY(label, text_of(*table, "label", true));
  field.key = std::move(key);
  field.label = std::move(label);
  // Read only when present, so that the record's initial kind stays otherwise; an optional text_of
  // would overwrite it with "".
  if (table->contains("kind")) {
    TRY(kind, text_of(*table, "kind", true));
    field.kind = std::move(kind);
  }
  // No conversion takes place: `required = 1` and `required = "true"` both fail.
  if (const toml::node* required = table->get("required")) {
    const auto* flag = required->as_boolean();
    if (!flag) return std::unexpected(wrong_type(*required, "a boolean"));
    field.required = flag->get();
  }
  TRY(default_value, text_of(*table, "default", false));
  TRY(placeholder, text_of(*table, "placeholder", false));
  TRY(help, text_of(*table, "help", false));
  TRY(options, texts_of(*table, "options"));
  field.default_value = std::move(default_value);
  field.placeholder = std::move(placeholder);
  field.help = std::move(help);
  field.options = std::move(options);
  return field;
}

// The order of the reads decides which error is shown: with both `id` and `command` missing, the
// person hears of `id`.
Result<McpManifest> manifest_of(const toml::table& root) {
  TRY_VOID(only_known_keys(root, kManifestKeys));
  McpManifest manifest;
  TRY(id, text_of(root, "id", true));
  TRY(name, text_of(root, "name", true));
  TRY(description, text_of(root, "description", true));
  TRY(version, text_of(root, "version", false));
  TRY(publisher, text_of(root, "publisher", false));
  TRY(guide, text_of(root, "guide", false));
  TRY(command, text_of(root, "command", true));
  TRY(args, texts_of(root, "args"));
  manifest.id = std::move(id);
  manifest.name = std::move(name);
  manifest.description = std::move(description);
  manifest.version = std::move(version);
  manifest.publisher = std::move(publisher);
  manifest.guide = std::move(guide);
  manifest.command = std::move(command);
  manifest.args = std::move(args);
  if (const toml::node* env = root.get("env")) {
    const auto* table = env->as_table();
    if (!table) return std::unexpected(wrong_type(*env, "a table of strings"));
    // Only strings pass, so `PORT = 8080` is refused as an integer and has to be written `PORT =
    // "8080"`.
    for (const auto& [key, value] : *table) {
      const auto* text = value.as_string();
      if (!text) return std::unexpected(wrong_type(value, "a string"));
      manifest.env.emplace_back(std::string(key.str()), text->get());
    }
  }
  if (const toml::node* fields = root.get("fields")) {
    const auto* array = fields->as_array();
    if (!array) return std::unexpected(wrong_type(*fields, "an array of tables"));
    // Entries keep the order of the file, which the settings form then follows; the first bad
    // entry ends the read.
    for (const auto& item : *array) {
      TRY(field, field_of(item));
      manifest.fields.push_back(std::move(field));
    }
  }
  return manifest;
}

// A kind newly accepted by check_fields needs a line here too, or its field would turn into a
// plain text one.
core::connectors::FieldKind kind_of(std::string_view kind) {
  using core::connectors::FieldKind;
  if (kind == "number") return FieldKind::Number;
  if (kind == "password") return FieldKind::Password;
  if (kind == "select") return FieldKind::Select;
  if (kind == "bool") return FieldKind::Bool;
  return FieldKind::Text;
}

}  // namespace

Result<McpManifest> read_mcp_manifest(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("the file is not UTF-8 text");
  // The parser descends once per part of a dotted key: a hostile manifest
  // must not reach it with thousands.
  TRY_VOID(core::check_toml_shape(text));
  // The parser reports broken syntax by throwing; turning that into a Result here gives callers
  // one way to fail. Only the description is kept, without the position in the file.
  try {
    return manifest_of(toml::parse(text));
  } catch (const toml::parse_error& error) {
    return fail(std::string(error.description()));
  }
}

std::vector<core::connectors::ConnectorField> mcp_settings_fields(const McpManifest& manifest) {
  std::vector<core::connectors::ConnectorField> fields;
  for (const auto& field : manifest.fields)
    fields.push_back({.key = field.key,
                      .label = field.label,
                      .kind = kind_of(field.kind),
                      .default_value = field.default_value,
                      .required = field.required,
                      .placeholder = field.placeholder,
                      .help = field.help,
                      .options = field.options});
  return fields;
}

}  // namespace doskel::app::mcp
