/*
 * Turns one entry of a server's tool list into a tool the model can be offered. The name is made
 * safe, then made unique against `used`, and only then recorded there, so the caller has to pass
 * the same set for all entries of a listing, and an earlier entry keeps the plain name. Optional
 * members of the wrong type count as absent and get a default; only a missing text name drops the
 * entry.
 */
#include "core/mcp/mcp_tools.hpp"

#include "base/text/utf8.hpp"
#include "core/mcp/intern_text.hpp"
#include "core/text/truncate.hpp"

namespace doskel::core::mcp {
namespace {

using nlohmann::json;

// With "_x" added, a cut name has 62 bytes, within the limit of 64.
constexpr std::size_t kClashCutBytes = 60;

bool kept_as_is(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-';
}

// A name not in `used`. The names here are ASCII (the id's checks and
// `mcp_tool_name` see to it), so a byte cut never splits a character.
std::string unique_name(std::string name, const std::set<std::string>& used) {
  // If "a_b" is taken, "a_b_x" is tried, then "a_b_x_x". Once a name is 60 bytes plus "_x", the
  // next round yields the same name, and counting takes over.
  while (used.contains(name)) {
    std::string next = name.size() >= kClashCutBytes ? name.substr(0, kClashCutBytes) : name;
    next += "_x";
    if (next == name) {
      // Cutting and adding "_x" again gives the same name: count instead,
      // keeping each candidate within the model's 64 bytes.
      const std::string stem = name.substr(0, std::min(name.size(), kClashCutBytes));
      // The stem shrinks only when the number needs the room: "_2" leaves all 60 bytes, "_1000"
      // leaves 59. `used` is finite, so a free number turns up.
      for (std::uint64_t n = 2;; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        std::string candidate = stem.substr(0, std::min(stem.size(), kMcpToolNameBytes - suffix.size()));
        candidate += suffix;
        if (!used.contains(candidate)) return candidate;
      }
    }
    name = std::move(next);
  }
  return name;
}

// Null for a missing key and for a value that is not an object, so lookups can be chained. The
// pointer leads into `object` and lasts only as long as it does.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

connectors::ConnectorTool McpTool::connector_tool() const {
  return {input_schema, std::string(name), std::string(title), std::string(description), access};
}

std::string mcp_tool_name(std::string_view connector_id, std::string_view mcp_name) {
  std::string name(connector_id);
  name += '_';
  // One "_" per decoded character, not per byte: "list/été" under the id "gh" gives "gh_list__t_".
  for (char32_t c : utf8_decode_lossy(mcp_name)) name += kept_as_is(c) ? static_cast<char>(c) : '_';
  if (name.size() > kMcpToolNameBytes) name.resize(kMcpToolNameBytes);
  return name;
}

std::optional<McpTool> mcp_parse_tools(std::string_view connector_id, const json& entry,
                                       std::set<std::string>& used) {
  const std::string* mcp_name = text_member(entry, "name");
  if (!mcp_name) return std::nullopt;
  // Different server names can become equal, by replacement ("a.b" and "a/b") or by the cut, so
  // uniqueness is settled on the finished name.
  const std::string name = unique_name(mcp_tool_name(connector_id, *mcp_name), used);
  used.insert(name);

  const json* annotations = member(entry, "annotations");
  const json* read_only = annotations ? member(*annotations, "readOnlyHint") : nullptr;
  // Anything but a boolean true, such as the text "true", leaves the tool classed as Change.
  const bool reads = read_only && read_only->is_boolean() && read_only->get<bool>();

  const std::string* title = annotations ? text_member(*annotations, "title") : nullptr;
  if (!title) title = text_member(entry, "title");
  if (!title) title = mcp_name;
  const std::string* description = text_member(entry, "description");

  json schema;
  if (const json* given = member(entry, "inputSchema"); given && given->is_object()) {
    schema = *given;
    if (!schema.contains("type")) schema["type"] = "object";
  } else {
    schema = {{"properties", json::object()}, {"type", "object"}};
  }

  McpTool tool;
  tool.mcp_name = *mcp_name;
  // The tool keeps only views, and these strings are locals or temporaries, so each view has to
  // point at the table's copy.
  tool.name = intern_text(name);
  tool.title = intern_text(truncate_with_note(*title, kMcpTitleBytes));
  tool.description = intern_text(truncate_with_note(description ? *description : "", kMcpDescriptionBytes));
  tool.input_schema = std::move(schema);
  tool.access = reads ? connectors::ToolAccess::Read : connectors::ToolAccess::Change;
  return tool;
}

}  // namespace doskel::core::mcp
