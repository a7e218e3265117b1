// The MCP messages as they travel over a server's standard input and
// output: JSON-RPC 2.0, one compact object per line, every object's keys in
// ascending byte order. Building and reading them is pure; any thread.
// What a server writes is outside input: `mcp_read_line` never throws and
// sorts every line into the one thing the client does with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::core::mcp {

inline constexpr std::string_view kMcpProtocolVersion = "2025-03-26";

// `message` compact, keys sorted, followed by a line feed. Text that is not
// valid UTF-8 is written with U+FFFD in its place rather than failing.
std::string mcp_line(const nlohmann::json& message);

nlohmann::json mcp_request_message(std::uint64_t id, std::string_view method, nlohmann::json params);
nlohmann::json mcp_initialize_params();
nlohmann::json mcp_initialized_notification();
// Tells the server the client no longer waits for the request `id`.
nlohmann::json mcp_cancelled_notification(std::uint64_t id, std::string_view reason);
// {} for the first page, {"cursor": …} after it.
nlohmann::json mcp_tools_list_params(const std::optional<std::string>& cursor);
nlohmann::json mcp_tools_call_params(std::string_view mcp_name, nlohmann::json arguments);

// A request the server sent us, to be answered under its own id.
struct McpServerRequest {
  nlohmann::json id;
  std::string method;
};

// The answer to one of our requests: its result, or the server's error text.
struct McpAnswer {
  std::uint64_t id = 0;
  Result<nlohmann::json> reply;
};

// Nothing to do (not JSON, not an object, a notification, an id no request
// of ours can have), a request of the server, or an answer.
using McpIncoming = std::variant<std::monostate, McpServerRequest, McpAnswer>;

// One line of the server's standard output, line feed already removed.
McpIncoming mcp_read_line(std::string_view line);

// Our answer to a server's request: an empty result to "ping", -32601
// "Method not supported." to anything else.
nlohmann::json mcp_server_request_answer(const McpServerRequest& request);

}  // namespace doskel::core::mcp
