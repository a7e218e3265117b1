// One line an MCP server writes on its standard output: the client sorts it,
// answers a request of the server in one line, and reads a tool list or a
// tool result out of an answer.
#include <set>

#include "core/mcp/mcp_tools.hpp"
#include "core/mcp/tool_result.hpp"
#include "core/mcp/wire.hpp"
#include "support/fuzz_input.hpp"

namespace mcp = doskel::core::mcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto incoming = mcp::mcp_read_line(doskel::fuzz::as_text(data, size));
  if (auto* request = std::get_if<mcp::McpServerRequest>(&incoming)) {
    const std::string line = mcp::mcp_line(mcp::mcp_server_request_answer(*request));
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
  }
  auto* answer = std::get_if<mcp::McpAnswer>(&incoming);
  if (!answer || !answer->reply) return 0;
  const nlohmann::json& result = *answer->reply;
  if (result.is_object() && result.contains("tools") && result["tools"].is_array()) {
    std::set<std::string> used;
    std::size_t given = 0;
    for (const auto& entry : result["tools"])
      if (auto tool = mcp::mcp_parse_tools("fuzz", entry, used)) {
        FUZZ_CHECK(tool->name.size() <= mcp::kMcpToolNameBytes);
        ++given;
      }
    FUZZ_CHECK(used.size() == given);
  }
  (void)mcp::mcp_tool_result(result);
  return 0;
}
