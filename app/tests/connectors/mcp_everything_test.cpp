// The client against npm's reference MCP server (pinned in package.json),
// run from node_modules as a person's manifest would run it.
#include <gtest/gtest.h>

#include "app/connectors/mcp/mcp_client.hpp"
#include "app/tests/connectors/mcp_test_support.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "base/env/home_dir.hpp"
#include "core/mcp/wire.hpp"
#include "source_tree.hpp"

namespace doskel::app::mcp {
namespace {

using testing::answer_text;

using nlohmann::json;

ServerCommand everything_server() {
  return {
      "node",
      {doskel::testing::source_dir() + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
       "stdio"},
      {},
      home_dir_or_dot()};
}

TEST(McpEverything, TheHandshakeSpeaksOurProtocolVersion) {
  auto started = ServerProcess::start(everything_server());
  ASSERT_TRUE(started) << started.error();
  McpClient client(std::move(started->first), started->second, kMcpTimeLimit);
  const auto answer = mcp_request(client, "initialize", core::mcp::mcp_initialize_params(), kMcpTimeLimit);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["protocolVersion"], "2025-03-26");
}

TEST(McpEverything, ToolsAreListedAndCalled) {
  app::testing::ScopedEnv env;
  env.set("BRISEL_VAULT_KEY", "vault-secret");
  env.set("BRISEL_HOME", "/tmp/somewhere");
  env.set("ANTHROPIC_API_KEY", "sk-ant-secret");
  env.set("OPENAI_API_KEY", "sk-secret");
  env.set("MCP_SEEN_BY_SERVER", "yes");
  auto started = mcp_start_server("every", everything_server());
  ASSERT_TRUE(started) << started.error();

  std::map<std::string, core::mcp::McpTool> tools;
  for (const auto& tool : started->tools) tools.emplace(tool.mcp_name, tool);
  ASSERT_TRUE(tools.contains("echo") && tools.contains("get-env") && tools.contains("get-tiny-image") &&
              tools.contains("toggle-simulated-logging"));
  // readOnlyHint true reads; false or none changes.
  EXPECT_EQ(tools["echo"].access, core::connectors::ToolAccess::Read);
  EXPECT_EQ(tools["toggle-simulated-logging"].access, core::connectors::ToolAccess::Change);
  EXPECT_EQ(tools["get-tiny-image"].name, "every_get-tiny-image");

  McpClient& client = *started->client;
  EXPECT_EQ(answer_text(mcp_call_tool(client, "echo", {{"message", "hi"}})), "Echo: hi");
  EXPECT_NE(answer_text(mcp_call_tool(client, "get-tiny-image", json::object())).find("[image not shown]"),
            std::string::npos);

  const std::string shown = answer_text(mcp_call_tool(client, "get-env", json::object()));
  EXPECT_NE(shown.find("MCP_SEEN_BY_SERVER"), std::string::npos) << shown;
  for (const char* hidden : {"BRISEL_", "vault-secret", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "sk-secret"})
    EXPECT_EQ(shown.find(hidden), std::string::npos) << hidden;
}

}  // namespace
}  // namespace doskel::app::mcp
