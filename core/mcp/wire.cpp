#include "core/mcp/wire.hpp"

#include "base/text/json_nesting.hpp"

namespace doskel::core::mcp {

using nlohmann::json;

namespace {

// A line nested too deeply, read with every array and object below the
// limit left out, so its id and method still show whom to refuse. The
// parser itself keeps its levels in a list, not on the stack.
json read_shallow_part(std::string_view line) {
  const json::parser_callback_t shallow = [](int depth, json::parse_event_t event, json&) {
    return !((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
             depth >= kJsonNestingLimit);
  };
  return json::parse(line, shallow, false);
}

}  // namespace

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

json mcp_cancelled_notification(std::uint64_t id, std::string_view reason) {
  return {{"jsonrpc", "2.0"},
          {"method", "notifications/cancelled"},
          {"params", {{"requestId", id}, {"reason", std::string(reason)}}}};
}

json mcp_tools_list_params(const std::optional<std::string>& cursor) {
  if (!cursor) return json::object();
  return {{"cursor", *cursor}};
}

json mcp_tools_call_params(std::string_view mcp_name, json arguments) {
  return {{"arguments", std::move(arguments)}, {"name", mcp_name}};
}

McpIncoming mcp_read_line(std::string_view line) {
  // Every later use of a value (a copy, writing it out) recurses once per
  // level: a deeper line is refused before anything uses it.
  const bool too_deep = json_nested_deeper_than(line);
  json message = too_deep ? read_shallow_part(line) : json::parse(line, nullptr, false);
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
  if (too_deep)
    return McpAnswer{number, fail("The server's answer is nested more than " +
                                  std::to_string(kJsonNestingLimit) + " levels deep.")};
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
