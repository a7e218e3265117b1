/*
 * Reads a manifest's TOML text into plain records, checking key names, value types and required
 * keys but not what the values mean. The text passes a shape check, then the TOML parser, and the
 * resulting table is walked from the manifest down to its fields, tools, parameters and requests.
 * Each record reader works alike: it gets name and node pairs, stores each value under its name,
 * refuses unknown names and finally looks for missing ones. The first failure ends the whole read,
 * so a half-filled record never gets out. The pairs point into the parsed table, which therefore
 * has to outlive the walk.
 */
#include "core/connectors/plugin/manifest_records.hpp"

#include "base/text/toml.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <span>
#include <sstream>

#include "base/try.hpp"
#include "core/toml/toml_shape.hpp"

namespace doskel::core::connectors::plugin {
namespace {

using Keys = std::span<const std::string_view>;
using Entry = std::pair<std::string, const toml::node*>;

// The visitor receives the node's concrete type, and the compile-time test keeps arrays and tables
// out of the stream, so those give an empty string.
std::string quoted_value(const toml::node& node) {
  std::ostringstream out;
  node.visit([&](const auto& value) {
    if constexpr (toml::is_value<decltype(value)>) out << value;
  });
  return out.str();
}

// How the reader names a value it did not expect.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      // JSON's dump adds the quotes and escapes, so a line break inside the string shows as an
      // escape and the message stays on one line.
      return "string " + nlohmann::json(node.as_string()->get()).dump();
    case toml::node_type::integer:
      return "integer `" + quoted_value(node) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + quoted_value(node) + "`";
    case toml::node_type::boolean:
      return "boolean `" + quoted_value(node) + "`";
    case toml::node_type::date:
      return "date `" + quoted_value(node) + "`";
    case toml::node_type::time:
      return "time `" + quoted_value(node) + "`";
    case toml::node_type::date_time:
      return "date-time `" + quoted_value(node) + "`";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "value";
  }
}

// Returning the bare error type lets readers with different result types all return this directly.
std::unexpected<Error> invalid_type(const toml::node& node, std::string_view expected) {
  return fail("invalid type: " + describe(node) + ", expected " + std::string(expected));
}

// Lists the accepted names in the order of the reader's own key array: `id` and `name` come out as
// "`id`, `name`".
std::unexpected<Error> unknown_field(std::string_view key, Keys keys) {
  std::string list;
  for (std::string_view k : keys) list += (list.empty() ? "`" : ", `") + std::string(k) + "`";
  return fail("unknown field `" + std::string(key) + "`, expected one of " + list);
}

// The record's entries in the order the file writes them (the parser's
// table is sorted by name), or by position when written as an array.
Result<std::vector<Entry>> record_entries(const toml::node& node, Keys keys) {
  std::vector<Entry> entries;
  if (const toml::table* table = node.as_table()) {
    std::vector<std::pair<toml::source_position, Entry>> placed;
    for (const auto& [key, value] : *table)
      placed.push_back({key.source().begin, {std::string(key.str()), &value}});
    // Line decides before column, so with two bad entries the one written first is the one
    // reported, whatever the names' alphabetical order.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
      return std::pair(a.first.line, a.first.column) < std::pair(b.first.line, b.first.column);
    });
    for (auto& [_, entry] : placed) entries.push_back(std::move(entry));
    return entries;
  }
  if (const toml::array* array = node.as_array()) {
    // Only a surplus is refused here. A shorter array is fine, since the values it leaves out
    // count as missing keys and the required ones among them are caught later.
    if (array->size() > keys.size())
      return fail("invalid length " + std::to_string(array->size()) + ", expected at most " +
                  std::to_string(keys.size()) + " values");
    // Position i takes the name keys[i], so a parameter written as `["limit", "integer"]` sets
    // `name` and `type`. Reordering a reader's key array therefore changes what array-form records
    // mean, besides the order of names in error texts.
    for (std::size_t i = 0; i < array->size(); ++i) entries.push_back({std::string(keys[i]), array->get(i)});
    return entries;
  }
  return invalid_type(node, "a table");
}

// Checks only that the key was there, so an empty string or empty array satisfies it. With several
// missing, the first in `required` order is named.
Result<void> require(const std::set<std::string>& seen, Keys required) {
  for (std::string_view key : required)
    if (!seen.contains(std::string(key))) return fail("missing field `" + std::string(key) + "`");
  return {};
}

// On a wrong type `out` is left as it was; no number or boolean is turned into text.
Result<void> read_string(const toml::node& node, std::string& out) {
  if (!node.is_string()) return invalid_type(node, "a string");
  out = node.as_string()->get();
  return {};
}

Result<void> read_bool(const toml::node& node, bool& out) {
  if (!node.is_boolean()) return invalid_type(node, "a boolean");
  out = node.as_boolean()->get();
  return {};
}

// The old content is dropped once the node is known to be an array, so a list from the manifest
// replaces any default instead of extending it. After a bad element `out` holds the ones before
// it, which is harmless because callers then abandon the record.
Result<void> read_strings(const toml::node& node, std::vector<std::string>& out) {
  const toml::array* array = node.as_array();
  if (!array) return invalid_type(node, "an array of strings");
  out.clear();
  for (const toml::node& element : *array) {
    std::string text;
    TRY_VOID(read_string(element, text));
    out.push_back(std::move(text));
  }
  return {};
}

// Values must be strings, so `limit = 10` is refused and `limit = "10"` taken. The map sorts by
// name, which loses the order in the file.
Result<void> read_string_table(const toml::node& node, std::map<std::string, std::string>& out) {
  const toml::table* table = node.as_table();
  if (!table) return invalid_type(node, "a table of strings");
  for (const auto& [key, value] : *table) TRY_VOID(read_string(value, out[std::string(key.str())]));
  return {};
}

// Applies one record reader to each element in array order and stops at the first failure. An
// element may itself be an array, because the readers passed in here go through `record_entries`,
// which takes both forms. An empty array succeeds and adds nothing.
template <class Record>
Result<void> read_records(const toml::node& node, std::vector<Record>& out,
                          Result<Record> (*read_one)(const toml::node&)) {
  const toml::array* array = node.as_array();
  if (!array) return invalid_type(node, "an array of tables");
  for (const toml::node& element : *array) {
    TRY(record, read_one(element));
    out.push_back(std::move(record));
  }
  return {};
}

// TOML values as JSON; dates and times are only noted.
nlohmann::json body_json(const toml::node& node, bool& has_date) {
  switch (node.type()) {
    case toml::node_type::string:
      return node.as_string()->get();
    case toml::node_type::integer:
      return node.as_integer()->get();
    case toml::node_type::floating_point: {
      const double value = node.as_floating_point()->get();
      // JSON has no form for infinity or NaN, both of which TOML allows, so they become null.
      return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
    }
    case toml::node_type::boolean:
      return node.as_boolean()->get();
    case toml::node_type::array: {
      nlohmann::json out = nlohmann::json::array();
      // The same flag is handed down at every level, so a date deep inside the body still reaches
      // the outermost caller.
      for (const toml::node& element : *node.as_array()) out.push_back(body_json(element, has_date));
      return out;
    }
    case toml::node_type::table: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, value] : *node.as_table())
        out[std::string(key.str())] = body_json(value, has_date);
      return out;
    }
    default:
      // The flag is only ever set, never cleared, so values visited later cannot hide an earlier
      // date. The null merely keeps the place in the surrounding array or object.
      has_date = true;
      return nullptr;
  }
}

// Serves both a tool's request and the manifest's connection test, so a key added here is accepted
// in both.
Result<HttpRaw> read_http(const toml::node& node) {
  static constexpr std::array<std::string_view, 7> kKeys = {"method", "url",         "query",      "headers",
                                                            "body",   "body_format", "result_path"};
  // Any other key left out keeps the value `HttpRaw` starts with.
  static constexpr std::array<std::string_view, 1> kRequired = {"url"};
  TRY(entries, record_entries(node, kKeys));
  HttpRaw http;
  std::set<std::string> seen;
  for (const auto& [key, value] : entries) {
    if (key == "method") {
      TRY_VOID(read_string(*value, http.method));
    } else if (key == "url") {
      TRY_VOID(read_string(*value, http.url));
    } else if (key == "query") {
      TRY_VOID(read_string_table(*value, http.query));
    } else if (key == "headers") {
      TRY_VOID(read_string_table(*value, http.headers));
    } else if (key == "body") {
      // A date does not fail the read: the body is stored together with its flag, and the record
      // carries both onwards.
      RawBody body;
      body.value = body_json(*value, body.has_date);
      http.body = std::move(body);
    } else if (key == "body_format") {
      TRY_VOID(read_string(*value, http.body_format));
    } else if (key == "result_path") {
      TRY_VOID(read_string(*value, http.result_path));
    } else {
      return unknown_field(key, kKeys);
    }
    // Reached only after the value was read without error. TOML forbids repeating a key in a
    // table, so no value is overwritten by a second one.
    seen.insert(key);
  }
  TRY_VOID(require(seen, kRequired));
  return http;
}

// In array form the first two positions are the required ones, so `["token", "Token"]` is already
// a complete field.
Result<FieldRaw> read_field(const toml::node& node) {
  static constexpr std::array<std::string_view, 8> kKeys = {"key",     "label",       "kind", "required",
                                                            "default", "placeholder", "help", "options"};
  static constexpr std::array<std::string_view, 2> kRequired = {"key", "label"};
  TRY(entries, record_entries(node, kKeys));
  FieldRaw field;
  std::set<std::string> seen;
  for (const auto& [key, value] : entries) {
    if (key == "key") {
      TRY_VOID(read_string(*value, field.key));
    } else if (key == "label") {
      TRY_VOID(read_string(*value, field.label));
    } else if (key == "kind") {
      TRY_VOID(read_string(*value, field.kind));
    } else if (key == "required") {
      TRY_VOID(read_bool(*value, field.required));
    } else if (key == "default") {
      // Text whatever `kind` says: `default = "5"` is taken and `default = 5` refused. `kind` may
      // also come later in the file, so it could not be consulted at this point.
      TRY_VOID(read_string(*value, field.default_value));
    } else if (key == "placeholder") {
      TRY_VOID(read_string(*value, field.placeholder));
    } else if (key == "help") {
      TRY_VOID(read_string(*value, field.help));
    } else if (key == "options") {
      TRY_VOID(read_strings(*value, field.options));
    } else {
      return unknown_field(key, kKeys);
    }
    seen.insert(key);
  }
  TRY_VOID(require(seen, kRequired));
  return field;
}

Result<ParamRaw> read_param(const toml::node& node) {
  static constexpr std::array<std::string_view, 5> kKeys = {"name", "type", "description", "required",
                                                            "enum"};
  static constexpr std::array<std::string_view, 1> kRequired = {"name"};
  TRY(entries, record_entries(node, kKeys));
  ParamRaw param;
  std::set<std::string> seen;
  for (const auto& [key, value] : entries) {
    if (key == "name") {
      TRY_VOID(read_string(*value, param.name));
    } else if (key == "type") {
      TRY_VOID(read_string(*value, param.type));
    } else if (key == "description") {
      TRY_VOID(read_string(*value, param.description));
    } else if (key == "required") {
      TRY_VOID(read_bool(*value, param.required));
    } else if (key == "enum") {
      // The choices are strings even when `type` names something else; the two are not compared
      // here.
      TRY_VOID(read_strings(*value, param.enum_values));
    } else {
      return unknown_field(key, kKeys);
    }
    seen.insert(key);
  }
  TRY_VOID(require(seen, kRequired));
  return param;
}

Result<ToolRaw> read_tool(const toml::node& node) {
  static constexpr std::array<std::string_view, 6> kKeys = {"name",   "title",  "description",
                                                            "access", "params", "http"};
  // `http` is the sixth key, so a tool written as an array has to give all six values to satisfy
  // this list.
  static constexpr std::array<std::string_view, 4> kRequired = {"name", "title", "description", "http"};
  TRY(entries, record_entries(node, kKeys));
  ToolRaw tool;
  std::set<std::string> seen;
  for (const auto& [key, value] : entries) {
    if (key == "name") {
      TRY_VOID(read_string(*value, tool.name));
    } else if (key == "title") {
      TRY_VOID(read_string(*value, tool.title));
    } else if (key == "description") {
      TRY_VOID(read_string(*value, tool.description));
    } else if (key == "access") {
      TRY_VOID(read_string(*value, tool.access));
    } else if (key == "params") {
      // One bad parameter fails the tool, and through it the whole manifest.
      TRY_VOID(read_records(*value, tool.params, &read_param));
    } else if (key == "http") {
      TRY(http, read_http(*value));
      tool.http = std::move(http);
    } else {
      return unknown_field(key, kKeys);
    }
    seen.insert(key);
  }
  TRY_VOID(require(seen, kRequired));
  return tool;
}

// The root is always a table, so the array form can occur only in the records below it. The key
// names must match the branches below: a name in the array without a branch would still be refused
// as unknown.
Result<Manifest> read_manifest(const toml::table& root) {
  static constexpr std::array<std::string_view, 10> kKeys = {"id",        "name",  "description",   "version",
                                                             "publisher", "guide", "allowed_hosts", "fields",
                                                             "tools",     "test"};
  // `tools = []` meets this requirement, as only the key's presence counts.
  static constexpr std::array<std::string_view, 6> kRequired = {"id",    "name",          "description",
                                                                "guide", "allowed_hosts", "tools"};
  TRY(entries, record_entries(root, kKeys));
  Manifest manifest;
  std::set<std::string> seen;
  for (const auto& [key, value] : entries) {
    if (key == "id") {
      TRY_VOID(read_string(*value, manifest.id));
    } else if (key == "name") {
      TRY_VOID(read_string(*value, manifest.name));
    } else if (key == "description") {
      TRY_VOID(read_string(*value, manifest.description));
    } else if (key == "version") {
      TRY_VOID(read_string(*value, manifest.version));
    } else if (key == "publisher") {
      TRY_VOID(read_string(*value, manifest.publisher));
    } else if (key == "guide") {
      TRY_VOID(read_string(*value, manifest.guide));
    } else if (key == "allowed_hosts") {
      // Kept exactly as written; host patterns are not normalised in this step.
      TRY_VOID(read_strings(*value, manifest.allowed_hosts));
    } else if (key == "fields") {
      TRY_VOID(read_records(*value, manifest.fields, &read_field));
    } else if (key == "tools") {
      TRY_VOID(read_records(*value, manifest.tools, &read_tool));
    } else if (key == "test") {
      // Takes the same keys as a tool's `http`. Without this key `manifest.test` stays as the
      // record starts.
      TRY(test, read_http(*value));
      manifest.test = std::move(test);
    } else {
      return unknown_field(key, kKeys);
    }
    seen.insert(key);
  }
  TRY_VOID(require(seen, kRequired));
  return manifest;
}

}  // namespace

Result<Manifest> read_manifest_records(std::string_view text) {
  // Has to run before the parser, so that text it refuses is never parsed.
  TRY_VOID(check_toml_shape(text));
  toml::table root;
  try {
    // The parser reports bad syntax by throwing; catching it here turns that into an ordinary
    // failure like those of the readers.
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return fail(std::string(error.description()));
  }
  // `root` lives until this returns, which keeps the node pointers valid during the walk. Strings
  // and body values are copied out, so the manifest does not depend on the table afterwards.
  return read_manifest(root);
}

}  // namespace doskel::core::connectors::plugin
