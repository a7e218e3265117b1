#include "core/mcp/wire.hpp"

namespace doskel::core::mcp {

using nlohmann::json;

std::string mcp_line(const json& message) {
  // nlohmann::json keeps object members in a std::map, so they come out in
  // byte order of their keys.
  std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  return line;
}

json mcp_request_message(std::uint64_t id, std::string_view method, json params) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

json mcp_initialize_params() {
  return {{"capabilities", json::object()},
          {"clientInfo", {{"name", "doskel"}, {"version", "0.9.3"}}},
          {"protocolVersion", kMcpProtocolVersion}};
}

json mcp_initialized_notification() { return {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}; }

json mcp_tools_list_params(const std::optional<std::string>& cursor) {
  if (!cursor) return json::object();
  return {{"cursor", *cursor}};
}

json mcp_tools_call_params(std::string_view mcp_name, json arguments) {
  return {{"arguments", std::move(arguments)}, {"name", mcp_name}};
}

McpIncoming mcp_read_line(std::string_view line) {
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::monostate{};
  if (const auto method = message.find("method"); method != message.end() && method->is_string()) {
    const auto id = message.find("id");
    if (id == message.end()) return std::monostate{};
    return McpServerRequest{*id, method->get<std::string>()};
  }
  const auto id = message.find("id");
  if (id == message.end()) return std::monostate{};
  std::uint64_t number = 0;
  if (id->is_number_unsigned())
    number = id->get<std::uint64_t>();
  else if (id->is_number_integer() && id->get<std::int64_t>() >= 0)
    number = static_cast<std::uint64_t>(id->get<std::int64_t>());
  else
    return std::monostate{};
  if (const auto error = message.find("error"); error != message.end()) {
    if (error->is_object())
      if (const auto text = error->find("message"); text != error->end() && text->is_string())
        return McpAnswer{number, fail(text->get<std::string>())};
    return McpAnswer{number, fail("The server returned an error.")};
  }
  const auto result = message.find("result");
  return McpAnswer{number, result == message.end() ? json(nullptr) : std::move(*result)};
}

json mcp_server_request_answer(const McpServerRequest& request) {
  if (request.method == "ping") return {{"id", request.id}, {"jsonrpc", "2.0"}, {"result", json::object()}};
  return {{"error", {{"code", -32601}, {"message", "Method not supported."}}},
          {"id", request.id},
          {"jsonrpc", "2.0"}};
}

}  // namespace doskel::core::mcp
