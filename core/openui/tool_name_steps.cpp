/*
 * Walks tool lists one answer at a time for a caller that keeps the position and asks again until
 * it gets none. The position also moves past skipped entries, so a walk starts at zero and ends at
 * the list's size, and the list must stay the same in between. The other functions answer in one
 * go: a pattern test, a JSON form of a note, and the tool names of chosen connectors.
 */
#include "core/openui/tool_name_steps.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "core/prompts/prompt_block.hpp"

namespace doskel::core {

namespace {

// The match is exact and case-sensitive, and each call searches the list from its start.
bool listed(std::span<const std::string> names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool any_tool_matches_patterns(std::span<const std::string> names,
                               const std::optional<std::vector<std::string>>& patterns) {
  // Without patterns nothing matches, which is also the answer for an empty list of names.
  if (!patterns) return false;
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return prompts::tool_matches_patterns(*patterns, name);
  });
}

std::optional<std::string> next_other_tool_name(std::span<const std::string> names, std::size_t& at) {
  while (at < names.size()) {
    // The position advances before the test: from 0, {"render_ui", "search"} answers "search" and
    // leaves 2.
    const std::string& name = names[at++];
    if (name != "render_ui" && name != "render_openui") return name;
  }
  return std::nullopt;
}

std::optional<std::string> next_json_string_item(const nlohmann::json& array, std::size_t& at, bool& failed) {
  // The end of the array and a bad element both answer none, so the caller must look at `failed`
  // to tell them apart. It is not reset here, and once set it blocks later calls.
  if (failed || !array.is_array() || at >= array.size()) return std::nullopt;
  const auto& item = array[at++];
  if (!item.is_string()) {
    failed = true;
    return std::nullopt;
  }
  // A blank element gives an empty string, which is an answer and not the end.
  return std::string(trim_unicode_space(item.get_ref<const std::string&>()));
}

nlohmann::json said_json(const Said& said) {
  nlohmann::json value = nlohmann::json::object();
  value["note"] = said.note;
  // A missing value is written as null, so the key "p" is present either way.
  value["p"] = said.p ? nlohmann::json(*said.p) : nlohmann::json(nullptr);
  return value;
}

std::optional<ToolSpec> next_named_tool_spec(std::span<const ToolSpec> specs, std::size_t& at,
                                             std::span<const std::string> names) {
  while (at < specs.size()) {
    const ToolSpec& spec = specs[at++];
    if (listed(names, spec.name)) return spec;
  }
  return std::nullopt;
}

std::optional<std::string> next_unlisted_tool_name(std::span<const ToolSpec> specs, std::size_t& at,
                                                   std::span<const std::string> names) {
  while (at < specs.size()) {
    const ToolSpec& spec = specs[at++];
    if (!listed(names, spec.name)) return spec.name;
  }
  return std::nullopt;
}

std::vector<std::string> connector_tool_names(const connectors::ConnectorRegistry& registry,
                                              std::span<const store::ConnectorState> states,
                                              std::span<const std::string> connector_ids) {
  std::vector<std::string> names;
  // The registry sets the order of the names, not `connector_ids`, and an id listed twice still
  // adds its tools once.
  for (const auto& connector : registry.all_connectors()) {
    if (!listed(connector_ids, connector->connector_id())) continue;
    if (!registry.connector_values_for_use(states, *connector)) continue;
    for (auto& tool : connector->tool_specs()) names.push_back(std::move(tool.name));
  }
  return names;
}

}  // namespace doskel::core
