#include "core/prompts/connectors_section.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"
#include "core/connectors/sql/sql_privacy_fields.hpp"
#include "core/privacy/privacy_note.hpp"
#include "core/tools/tool_names.hpp"

namespace doskel::core::prompts {
namespace {

using connectors::Connection;
using connectors::Connector;
using connectors::ConnectorValues;

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += "\"" + name + "\"";
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The privacy lines of an SQL connector, without indentation.
std::vector<std::string> privacy_lines(const Connector& connector, const ConnectorValues& values) {
  const std::vector<Connection> connections = connector.list_connections(values);
  std::vector<std::optional<std::string>> notes;
  for (const Connection& connection : connections)
    notes.push_back(
        privacy::privacy_model_note(connectors::privacy_settings_from_values(connection.values).mode));
  std::vector<std::string> lines;
  if (connections.size() < 2) {
    for (const auto& note : notes)
      if (note) lines.push_back(*note);
    return lines;
  }
  struct Group {
    std::string note;
    std::vector<std::string> names;
  };
  std::vector<Group> groups;
  std::vector<std::string> off;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!notes[i]) {
      off.push_back(connections[i].name);
      continue;
    }
    auto group = std::ranges::find(groups, *notes[i], &Group::note);
    if (group == groups.end()) group = groups.insert(groups.end(), Group{*notes[i], {}});
    group->names.push_back(connections[i].name);
  }
  for (const Group& group : groups)
    lines.push_back("For the connections " + quoted_names(group.names) + ": " + group.note);
  if (!off.empty())
    lines.push_back("Privacy is off for the connections " + quoted_names(off) +
                    ": their results arrive as they are.");
  return lines;
}

// The password of an address ("postgres://user:secret@host/db", or
// "user:secret@host" alone) masked; the prompt shows set-up values but never
// a secret, wherever the person typed it.
std::string mask_address_password(std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t token_end = std::min(value.find_first_of(" \t\n", pos), value.size());
    std::string_view token = value.substr(pos, token_end - pos);
    const std::size_t scheme = token.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t authority_end = std::min(token.find_first_of("/?#", start), token.size());
    const std::size_t at = token.substr(0, authority_end).rfind('@');
    const std::size_t colon = token.find(':', start);
    if (at != std::string_view::npos && at > start && colon < at && colon + 1 < at) {
      out += token.substr(0, colon + 1);
      out += "***";
      out += token.substr(at);
    } else {
      out += token;
    }
    if (token_end < value.size()) out += value[token_end];
    pos = token_end + 1;
  }
  return out;
}

std::optional<std::string> setup_line(const Connector& connector, const ConnectorValues& values) {
  std::vector<std::string> items;
  for (const auto& field : connector.settings_fields()) {
    if (field.kind == connectors::FieldKind::Password) continue;
    const auto found = values.find(field.key);
    if (found == values.end() || utf8_is_blank(found->second)) continue;
    items.push_back(field.label + " = " + mask_address_password(found->second));
  }
  if (items.empty()) return std::nullopt;
  return "  Set up with: " + joined(items, "; ") + "\n";
}

void write_entry(std::string& out, const connectors::ConnectorRegistry& registry,
                 std::span<const store::ConnectorState> states, const Connector& connector) {
  const std::string id = connector.connector_id();
  const std::string name = connector.connector_name();
  if (!registry.connector_values_for_use(states, connector)) {
    out += "- " + id + " (" + name +
           "): not set up. If the user asks for something that needs it, tell them to type /connectors; do "
           "not ask for credentials in chat.\n";
    return;
  }
  out += "- " + id + " (" + name + "): " + connector.connector_guide() + "\n";

  const auto loaded = registry.load_connector_values(states, connector);
  const ConnectorValues values = loaded.value_or(ConnectorValues{});
  if (connectors::is_sql_connector(connector))
    for (const std::string& line : privacy_lines(connector, values)) out += "  " + line + "\n";
  if (loaded)
    if (const auto note = connector.connections_note(*loaded)) out += "  " + *note + "\n";
  if (const auto info = connector.plugin_info(); info && !info->command.empty())
    if (const auto line = setup_line(connector, values)) out += *line;

  std::vector<std::string> tools;
  for (const auto& tool : connector.tool_specs()) tools.push_back(tool.name);
  const auto problem = connector.problem_text();
  if (!problem || !tools.empty())
    out += "  Tools: " + joined(tools, ", ") + "\n";
  else
    out += "  Not working: " + *problem + "\n";
}

// A stored list of names when the value is a JSON array of strings.
std::optional<std::vector<std::string>> read_name_list(const Result<std::optional<std::string>>& stored) {
  if (!stored || !*stored) return std::nullopt;
  const auto value = nlohmann::json::parse(**stored, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    names.push_back(item.get<std::string>());
  }
  return names;
}

}  // namespace

std::string compose_connectors_section(const connectors::ConnectorRegistry& registry,
                                       std::span<const store::ConnectorState> states) {
  std::string out;
  for (const auto& connector : registry.all_connectors()) write_entry(out, registry, states, *connector);
  return out;
}

std::vector<ToolSpec> collect_connector_tools(const connectors::ConnectorRegistry& registry,
                                              std::span<const store::ConnectorState> states) {
  std::vector<ToolSpec> tools;
  for (const auto& connector : registry.all_connectors()) {
    if (!registry.connector_values_for_use(states, *connector)) continue;
    for (auto& tool : connector->tool_specs())
      tools.push_back(
          ToolSpec{std::move(tool.input_schema), std::move(tool.name), std::move(tool.description)});
  }
  return tools;
}

std::vector<std::string> read_model_tools_off(store::Store& store) {
  return read_model_tools_off(
      [&](const std::string& key) { return store.meta_get(key); },
      [&](const std::string& key, const std::string& value) { store.meta_set(key, value); });
}

std::vector<std::string> read_model_tools_off(const MetaRead& read, const MetaWrite& write) {
  const auto stored_off = read_name_list(read("model_tools_off"));
  std::vector<std::string> off =
      stored_off ? normalize_tool_names(*stored_off) : std::vector<std::string>{"run_command"};
  std::vector<std::string> defaulted =
      read_name_list(read("model_tools_defaulted")).value_or(std::vector<std::string>{});
  if (std::ranges::find(defaulted, "run_command") != defaulted.end()) return off;

  off.push_back("run_command");
  off = normalize_tool_names(off);
  defaulted.push_back("run_command");
  write("model_tools_off", model_tools_off_json(off));
  write("model_tools_defaulted", write_string_list_json(defaulted));
  return off;
}

}  // namespace doskel::core::prompts
