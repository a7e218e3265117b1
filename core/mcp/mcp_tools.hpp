// An MCP server's tools as a connector offers them: each tool's name made
// safe for the model ("<connector id>_<tool>", at most 64 bytes, unique
// among the server's tools), its title and description cut to size, its
// schema always an object schema. Pure apart from the text table; any
// thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/connectors/connector.hpp"

namespace doskel::core::mcp {

inline constexpr std::size_t kMcpToolNameBytes = 64;
inline constexpr std::size_t kMcpTitleBytes = 60;
inline constexpr std::size_t kMcpDescriptionBytes = 2000;

// One tool of a server. The texts live in the process-wide table
// (`intern_text`), so lists of tools stay cheap to keep and copy.
struct McpTool {
  std::string mcp_name;  // exactly as the server sent it, for "tools/call"
  std::string_view name;
  std::string_view title;
  std::string_view description;
  nlohmann::json input_schema;
  connectors::ToolAccess access = connectors::ToolAccess::Change;

  connectors::ConnectorTool connector_tool() const;
};

// "<connector id>_<name>" with every character of the name other than an
// ASCII letter, digit or "-" made "_", cut to 64 bytes.
std::string mcp_tool_name(std::string_view connector_id, std::string_view mcp_name);

// One entry of a "tools/list" answer, or nothing when it has no text name.
// `used` holds the names given so far in this listing; the new name is
// added to it.
std::optional<McpTool> mcp_parse_tools(std::string_view connector_id, const nlohmann::json& entry,
                                       std::set<std::string>& used);

}  // namespace doskel::core::mcp
