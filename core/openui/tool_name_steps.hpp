// Small steps over tool names and tool lists that the turn takes while it
// builds, reviews and reports its tools. Each `next_*` reads from `at` on
// and leaves `at` just after what it answered.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connectors/connector.hpp"
#include "core/tools/offered_tool.hpp"

namespace doskel::core {

// True when `patterns` is given and some name matches one of them.
bool any_tool_matches_patterns(std::span<const std::string> names,
                               const std::optional<std::vector<std::string>>& patterns);

// The next name that is neither render_ui nor render_openui.
std::optional<std::string> next_other_tool_name(std::span<const std::string> names, std::size_t& at);

// The next element's text, trimmed; an element that is no text sets
// `failed` and yields nothing more.
std::optional<std::string> next_json_string_item(const nlohmann::json& array, std::size_t& at, bool& failed);

// The prompt clarifier's word on one tool or prompt part.
struct Said {
  std::optional<double> p;
  std::string note;
};
nlohmann::json said_json(const Said& said);

// A copy of the next spec whose name is listed.
std::optional<ToolSpec> next_named_tool_spec(std::span<const ToolSpec> specs, std::size_t& at,
                                             std::span<const std::string> names);

// The name of the next spec that is not listed.
std::optional<std::string> next_unlisted_tool_name(std::span<const ToolSpec> specs, std::size_t& at,
                                                   std::span<const std::string> names);

// The tool names, in order, of the listed connectors whose settings are
// ready for use; a connector that is not ready gives none.
std::vector<std::string> connector_tool_names(const connectors::ConnectorRegistry& registry,
                                              std::span<const store::ConnectorState> states,
                                              std::span<const std::string> connector_ids);

}  // namespace doskel::core
