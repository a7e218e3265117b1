#include "app/connectors/mcp/mcp_client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include "app/tests/connectors/mcp_test_support.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "base/env/home_dir.hpp"
#include "core/mcp/wire.hpp"
#include "temp_dir.hpp"

namespace doskel::app::mcp {
namespace {

using testing::answer_text;

using nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::kFaultServer;
using testing::process_ended;

ServerCommand fault_server(const std::string& mode) {
  return {"node", {kFaultServer, mode}, {}, home_dir_or_dot()};
}

McpStarted start(const std::string& mode) {
  auto started = mcp_start_server("fault", fault_server(mode));
  if (!started) ADD_FAILURE() << started.error();
  return started ? std::move(*started) : McpStarted{};
}

TEST(McpClient, RequestsAreNumberedFromOneAndEveryPageIsListed) {
  auto server = start("pages");
  ASSERT_TRUE(server.client);
  std::vector<std::string> names;
  for (const auto& tool : server.tools) names.push_back(tool.mcp_name);
  EXPECT_EQ(names, (std::vector<std::string>{"seen", "probe", "wrong-id", "bad-utf8", "long-line", "die",
                                             "hang", "pids", "deep"}));
  EXPECT_EQ(server.tools[2].name, "fault_wrong-id");

  const std::string seen = answer_text(mcp_call_tool(*server.client, "seen", json::array()));
  EXPECT_EQ(seen,
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"doskel","version":"0.9.3"},"protocolVersion":"2025-03-26"}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n"
            R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"
            "\n"
            R"({"id":3,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"c2"}})"
            "\n"
            R"({"id":4,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"c3"}})"
            "\n"
            R"({"id":5,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":[],"name":"seen"}})");
}

TEST(McpClient, AnEndlessCursorStopsAfterTwentyPagesKeepingTheirTools) {
  auto server = start("endless");
  ASSERT_TRUE(server.client);
  ASSERT_EQ(server.tools.size(), 20u);
  EXPECT_EQ(server.tools.front().mcp_name, "t1");
  EXPECT_EQ(server.tools.back().mcp_name, "t20");
  const std::string seen = answer_text(mcp_call_tool(*server.client, "seen", json::object()));
  std::size_t lists = 0;
  for (std::size_t at = 0; (at = seen.find("tools/list", at)) != std::string::npos; ++at) ++lists;
  EXPECT_EQ(lists, 20u);
}

TEST(McpClient, ServerRequestsAreAnsweredAndStrayAnswersIgnored) {
  auto server = start("plain");
  ASSERT_TRUE(server.client);
  // A ping gets an empty result, anything else -32601; the notification
  // sent before them changes nothing.
  EXPECT_EQ(answer_text(mcp_call_tool(*server.client, "probe", json::object())),
            R"({"id":"p-1","jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"error":{"code":-32601,"message":"Method not supported."},"id":77,"jsonrpc":"2.0"})");
  // An answer under the id as a text matches no request.
  EXPECT_EQ(answer_text(mcp_call_tool(*server.client, "wrong-id", json::object())), "right");
  EXPECT_TRUE(server.client->alive());
}

TEST(McpClient, OutputThatBreaksTheStreamEndsTheClient) {
  for (const char* tool : {"bad-utf8", "long-line"}) {
    SCOPED_TRACE(tool);
    auto server = start("plain");
    ASSERT_TRUE(server.client);
    EXPECT_EQ(answer_text(mcp_call_tool(*server.client, tool, json::object())),
              "error: The MCP server stopped.");
    EXPECT_FALSE(server.client->alive());
    EXPECT_EQ(answer_text(mcp_call_tool(*server.client, "seen", json::object())),
              "error: The MCP server stopped.");
  }
}

// A server whose output has ended (it died) or that broke the stream is
// ended with its tree and reaped then, not when the client is let go.
TEST(McpClient, AServerThatDiesOrBreaksTheStreamIsReapedAtOnce) {
  for (const char* tool : {"die", "bad-utf8"}) {
    SCOPED_TRACE(tool);
    auto server = start("plain");
    ASSERT_TRUE(server.client);
    const pid_t pid = server.client->pid();
    (void)mcp_call_tool(*server.client, tool, json::object());
    EXPECT_FALSE(server.client->alive());
    // Gone from the process table: neither running nor a zombie.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
  }
}

TEST(McpClient, AnExitMidCallFailsTheCallAtOnceQuotingTheErrorTail) {
  auto server = start("plain");
  ASSERT_TRUE(server.client);
  const auto began = std::chrono::steady_clock::now();
  const std::string answer = answer_text(mcp_call_tool(*server.client, "die", json::object()));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  // 'a' and 2,100 two-byte characters, then "\nlast words\n": the last
  // 4,096 bytes begin inside a character, so the tail starts at the next.
  std::string said;
  for (int i = 0; i < 2042; ++i) said += "é";
  EXPECT_EQ(answer, "error: The MCP server stopped.\nThe server said: " + said + "\nlast words");
  EXPECT_FALSE(server.client->alive());
}

TEST(McpClient, SilenceRunsIntoTheTimeLimitAndTheClientLivesOn) {
  auto server = start("plain");
  ASSERT_TRUE(server.client);
  EXPECT_EQ(answer_text(mcp_request(*server.client, "tools/call",
                                    core::mcp::mcp_tools_call_params("hang", json::object()), 1s)),
            "error: The server did not answer `tools/call` within 1s.");
  EXPECT_TRUE(server.client->alive());
  EXPECT_NE(answer_text(mcp_call_tool(*server.client, "seen", json::object())).find("hang"),
            std::string::npos);
}

TEST(McpClient, AStopEndsTheWaitAndTellsTheServerWhichRequestWasCancelled) {
  auto server = start("plain");
  ASSERT_TRUE(server.client);
  std::stop_source stop;
  Result<json> hung = json();
  std::thread caller([&] { hung = mcp_call_tool(*server.client, "hang", json::object(), stop.get_token()); });
  const auto seen = [&] { return answer_text(mcp_call_tool(*server.client, "seen", json::object())); };
  // The call is at the server before it is stopped.
  EXPECT_TRUE(eventually([&] { return seen().find("\"hang\"") != std::string::npos; }));
  stop.request_stop();
  caller.join();
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().is_cancelled());
  EXPECT_TRUE(server.client->alive());
  std::optional<json> call;
  std::optional<json> cancelled;
  for (std::istringstream lines(seen()); !lines.eof();) {
    std::string line;
    std::getline(lines, line);
    const json message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) continue;
    if (message.value("method", "") == "tools/call" && message["params"]["name"] == "hang") call = message;
    if (message.value("method", "") == "notifications/cancelled") cancelled = message;
  }
  ASSERT_TRUE(call && cancelled);
  EXPECT_EQ((*cancelled)["params"]["requestId"], (*call)["id"]);
  // Already stopped: nothing is sent.
  EXPECT_TRUE(mcp_call_tool(*server.client, "hang", json::object(), stop.get_token()).error().is_cancelled());
}

TEST(McpClient, AGrandchildDiesWithTheServer) {
  auto server = start("grandchild");
  ASSERT_TRUE(server.client);
  const json pids = json::parse(answer_text(mcp_call_tool(*server.client, "pids", json::object())));
  const pid_t server_pid = pids["server"], grandchild = pids["grandchild"];
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(server_pid, server.client->pid());
  EXPECT_FALSE(process_ended(grandchild));
  server.client.reset();
  EXPECT_TRUE(eventually([&] { return process_ended(server_pid) && process_ended(grandchild); }));
}

TEST(McpClient, AnswersNestedTooDeeplyAreRefusedAndTheClientLivesOn) {
  const std::string refusal = "error: The server's answer is nested more than 256 levels deep.";
  auto server = start("plain");
  ASSERT_TRUE(server.client);
  // Compared by its start: the value as read would fill the report.
  EXPECT_EQ(answer_text(mcp_call_tool(*server.client, "deep", json::object())).substr(0, 80), refusal);
  EXPECT_TRUE(server.client->alive());
  EXPECT_NE(answer_text(mcp_call_tool(*server.client, "seen", json::object())).find("\"deep\""),
            std::string::npos);

  // A tool list that nests too deeply fails the start, and its process ends.
  auto deep_schema = mcp_start_server("fault", fault_server("deep-schema"));
  ASSERT_FALSE(deep_schema);
  EXPECT_EQ("error: " + deep_schema.error().message, refusal);
}

// A descendant that left the server's session and whose own parent has
// exited: only a walk of the server's descendants finds it.
pid_t setsid_descendant(McpClient& client) {
  const json pids = json::parse(answer_text(mcp_call_tool(client, "pids", json::object())));
  return pids.value("grandchild", pid_t{0});
}

void kill_if_left(pid_t pid) {
  if (pid > 0 && !process_ended(pid)) ::kill(pid, SIGKILL);
}

TEST(McpClient, ADescendantInASessionOfItsOwnDiesWithTheServer) {
  auto server = start("setsid");
  ASSERT_TRUE(server.client);
  const pid_t outsider = setsid_descendant(*server.client);
  ASSERT_GT(outsider, 0);
  EXPECT_FALSE(process_ended(outsider));
  EXPECT_NE(::getsid(outsider), ::getsid(server.client->pid()));
  server.client.reset();
  EXPECT_TRUE(eventually([&] { return process_ended(outsider); }));
  kill_if_left(outsider);
}

TEST(McpClientDeathTest, ADescendantInASessionOfItsOwnDiesWhenTheAppExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exiting process runs this test again from its start: the file it
  // notes the process id in is the one named before, passed down in the
  // environment.
  doskel::testing::TempDir dir;
  ::setenv("MCP_EXIT_NOTE", (dir.path() / "pid").c_str(), 0);
  const std::filesystem::path noted = ::getenv("MCP_EXIT_NOTE");
  // The client is never let go, as when a call still held it at quit.
  EXPECT_EXIT(
      {
        auto* kept = new McpStarted(start("setsid"));
        std::ofstream(noted) << (kept->client ? setsid_descendant(*kept->client) : 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("MCP_EXIT_NOTE");
  pid_t outsider = 0;
  std::ifstream(noted) >> outsider;
  ASSERT_GT(outsider, 0);
  EXPECT_TRUE(eventually([&] { return process_ended(outsider); }));
  kill_if_left(outsider);
}

TEST(McpClientDeathTest, ADescendantInASessionOfItsOwnDiesWhenTheAppEndsInAHurry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exiting process runs this test again from its start: the file it
  // notes the process id in is the one named before, passed down in the
  // environment.
  doskel::testing::TempDir dir;
  ::setenv("MCP_QUICK_EXIT_NOTE", (dir.path() / "pid").c_str(), 0);
  const std::filesystem::path noted = ::getenv("MCP_QUICK_EXIT_NOTE");
  // The forced end of a quit that a job held up.
  EXPECT_EXIT(
      {
        auto* kept = new McpStarted(start("setsid"));
        std::ofstream(noted) << (kept->client ? setsid_descendant(*kept->client) : 0);
        std::quick_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("MCP_QUICK_EXIT_NOTE");
  pid_t outsider = 0;
  std::ifstream(noted) >> outsider;
  ASSERT_GT(outsider, 0);
  EXPECT_TRUE(eventually([&] { return process_ended(outsider); }));
  kill_if_left(outsider);
}

// What the process was given, read from the outside while it runs.
std::string proc_text(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(McpClient, TheServerRunsWithLeastRights) {
  doskel::testing::TempDir home;
  app::testing::ScopedEnv env;
  env.set("HOME", home.path().string());
  env.set("BRISEL_VAULT_KEY", "vault-secret");
  env.set("BRISEL_ANYTHING", "app-setting");
  env.set("OPENAI_API_KEY", "sk-secret");
  env.set("MCP_KEPT", "kept");
  env.set("MCP_REPLACED", "old");
  auto started = ServerProcess::start(
      {"sleep", {"30"}, {{"MCP_REPLACED", "new"}, {"MCP_ADDED", "{{x}}"}}, home_dir_or_dot()});
  ASSERT_TRUE(started) << started.error();
  const pid_t pid = started->first->pid();

  std::vector<std::string> variables;
  const std::string environment = proc_text(pid, "environ");
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = environment.find('\0', at);
    const std::string entry = environment.substr(at, end - at);
    if (entry.starts_with("BRISEL_") || entry.starts_with("OPENAI_") || entry.starts_with("MCP_"))
      variables.push_back(entry);
    at = end == std::string::npos ? environment.size() : end + 1;
  }
  std::sort(variables.begin(), variables.end());
  EXPECT_EQ(variables, (std::vector<std::string>{"MCP_ADDED={{x}}", "MCP_KEPT=kept", "MCP_REPLACED=new"}));

  // The program may open a file for a moment while it starts (its libraries,
  // its locale); one it inherited stays open.
  std::set<std::string> descriptors;
  EXPECT_TRUE(eventually([&] {
    descriptors.clear();
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
      descriptors.insert(entry.path().filename().string());
    return descriptors == std::set<std::string>{"0", "1", "2"};
  })) << ::testing::PrintToString(descriptors);
  EXPECT_NE(proc_text(pid, "status").find("NoNewPrivs:\t1\n"), std::string::npos);
  const std::string stat = proc_text(pid, "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, parent, group;
  fields >> state >> parent >> group;
  EXPECT_EQ(group, std::to_string(pid));  // a group of its own
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), home.path());

  for (int fd : {started->second.input, started->second.output, started->second.error}) ::close(fd);
  started->first.reset();
  EXPECT_TRUE(process_ended(pid));
}

TEST(McpClient, AProgramThatCannotStartIsNamed) {
  for (const std::string program : {"no-such-program-mcp", "/no/such/folder/server"}) {
    const auto started = mcp_start_server("x", {program, {}, {}, home_dir_or_dot()});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              "Could not start `" + program + "`: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace doskel::app::mcp
