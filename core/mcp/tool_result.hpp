// What the model receives from an MCP tool call: the answer's content as
// one text (pictures and sounds named, not shown), the structured content
// when there is no text, or the tool's own failure. Pure; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::core::mcp {

inline constexpr std::size_t kMcpResultBytes = 204'800;

// The pieces of the result's "content", one line feed between each two.
std::string mcp_content_text(const nlohmann::json& result);

// A JSON text (the content, cut to 204,800 bytes), the "structuredContent"
// when the content has no text, or the failure when "isError" is true.
Result<nlohmann::json> mcp_tool_result(const nlohmann::json& result);

}  // namespace doskel::core::mcp
