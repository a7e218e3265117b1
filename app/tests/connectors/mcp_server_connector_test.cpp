/*
 * Checks how an MCP server's manifest text becomes a launch and how the connector behaves over the
 * resulting process. The first tests stay in memory: text is parsed into a manifest, templates are
 * filled from the connector's values, and a launch key is derived from the result. The later ones
 * go through a fixture that starts a scripted server as a real child process, so `node` must be on
 * the path. Warm-ups and tool calls both start that process when needed, and the tests tell reuse
 * from replacement by its pid and by the lines in a start log.
 */
#include "app/connectors/mcp/mcp_server_connector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tests/connectors/mcp_test_support.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace doskel::app::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::kFaultServer;
using testing::process_ended;

TEST(McpManifestReader, ReadsTheRecordStrictly) {
  const auto minimal =
      read_mcp_manifest("id = \"db\"\nname = \"Db\"\ndescription = \"D.\"\ncommand = \"db-mcp\"\n");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->command, "db-mcp");
  // Only the four fields in this text are required; the others come back empty rather than failing
  // the read.
  EXPECT_TRUE(minimal->args.empty() && minimal->env.empty() && minimal->fields.empty());
  EXPECT_TRUE(minimal->version.empty() && minimal->publisher.empty() && minimal->guide.empty());

  const auto full = read_mcp_manifest(R"(id = "db"
name = "Db"
description = "D."
command = "npx"
args = ["-y", "db-mcp", "--db={{database}}"]
env = { TOKEN = "{{token}}", A_FIRST = "1" }
[[fields]]
key = "database"
label = "Database"
required = true
placeholder = "shop.db"
help = "The file to open."
[[fields]]
key = "token"
label = "Token"
kind = "password"
)");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->args, (std::vector<std::string>{"-y", "db-mcp", "--db={{database}}"}));
  // The environment comes back sorted by name, not in file order: TOKEN is written first, yet
  // A_FIRST leads.
  EXPECT_EQ(full->env,
            (std::vector<std::pair<std::string, std::string>>{{"A_FIRST", "1"}, {"TOKEN", "{{token}}"}}));
  const auto fields = mcp_settings_fields(*full);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_TRUE(fields[0].required);
  EXPECT_EQ(fields[0].placeholder, "shop.db");
  EXPECT_EQ(fields[0].help, "The file to open.");
  EXPECT_EQ(fields[1].kind, core::connectors::FieldKind::Password);

  const std::string head = "id = \"db\"\nname = \"Db\"\ndescription = \"D.\"\n";
  // Each text has a single fault, because the whole message is compared. `head` alone is the case
  // without a command, so the other texts add one before their own fault.
  const std::vector<std::pair<std::string, std::string>> refused{
      {head + "command = \"x\"\ncwd = \"/tmp\"\n",
       "unknown field `cwd`, expected one of `id`, `name`, `description`, `version`, `publisher`, `guide`, "
       "`command`, `args`, `env`, `fields`"},
      {head, "missing field `command`"},
      {head + "command = \"x\"\nargs = \"--db\"\n",
       "invalid type: string \"--db\", expected an array of strings"},
      {head + "command = \"x\"\nenv = { A = 1 }\n", "invalid type: integer `1`, expected a string"},
      {head + "command = \"x\"\n[[fields]]\nkey = \"a\"\n", "missing field `label`"},
      {head + "command = \"x\"\n[[fields]]\nkey = \"a\"\nlabel = \"A\"\nrequired = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [text, error] : refused) {
    const auto read = read_mcp_manifest(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, error);
  }
}

TEST(McpLaunch, TemplatesAreFilledInOnePass) {
  // `user` has no entry here on purpose, and the value of `a` itself looks like a template. With
  // these, `{{a}}-{{b}}` gives `{{b}}-B`: the text put in for `a` stays, while the `{{b}}` that
  // was written in the template is filled.
  const ConnectorValues values{{"database", "sales"}, {"a", "{{b}}"}, {"b", "B"}};
  const std::vector<std::pair<std::string, std::string>> cases{
      {"--db={{database}}", "--db=sales"},  {"--user={{user}}", "--user={{user}}"},  // no value: as written
      {"{{ database }}", "{{ database }}"},                                          // only the exact form
      {"{{a}}-{{b}}", "{{b}}-B"},  // a filled value is not searched again
      {"{{{{database}}}}", "{{sales}}"},    {"{{database", "{{database"},
  };
  for (const auto& [text, filled] : cases) EXPECT_EQ(mcp_fill_template(text, values), filled) << text;
}

TEST(McpLaunch, TheKeyFollowsWhatTheServerReceives) {
  app::testing::ScopedEnv env;
  // The launch takes its working folder from HOME, so the variable is pinned to make that check
  // independent of the machine.
  env.set("HOME", "/home/someone");
  McpManifest manifest;
  // A template in the command stays as written even though `x` has a value below; only arguments
  // and environment values are filled.
  manifest.command = "db-mcp {{x}}";
  manifest.args = {"--db={{database}}", "--fixed"};
  manifest.env = {{"Z", "{{token}}"}, {"A", "1"}};
  const auto launch = mcp_launch(manifest, {{"database", "sales"}, {"token", "t1"}, {"x", "never"}});
  EXPECT_EQ(launch.program, "db-mcp {{x}}");
  EXPECT_EQ(launch.args, (std::vector<std::string>{"--db=sales", "--fixed"}));
  EXPECT_EQ(launch.env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"Z", "t1"}}));
  EXPECT_EQ(launch.working_folder, fs::path("/home/someone"));

  // Dropping `x` and adding `unused` leaves the key alone, since neither value reaches the server
  // through an argument or the environment. A changed database or token does reach it, so the next
  // two keys differ.
  EXPECT_EQ(mcp_launch(manifest, {{"database", "sales"}, {"token", "t1"}, {"unused", "u"}}).key, launch.key);
  EXPECT_NE(mcp_launch(manifest, {{"database", "sales2"}, {"token", "t1"}}).key, launch.key);
  EXPECT_NE(mcp_launch(manifest, {{"database", "sales"}, {"token", "t2"}}).key, launch.key);
  // Where one argument ends and the next begins counts.
  McpManifest joined = manifest;
  // Run together, `--db=sales` and `--fixed` give exactly this one argument, so a key made by
  // plain concatenation would be equal for both launches.
  joined.args = {"--db=sales--fixed"};
  EXPECT_NE(mcp_launch(joined, {{"token", "t1"}}).key, launch.key);
}

// A connector over the fault server; each start of its process adds a line
// to the log.
struct FaultConnector {
  // With `node` the arguments are the fault server, its mode and the tag. With another command
  // `mode` is not passed on, and the program gets only the tag.
  explicit FaultConnector(const std::string& mode, std::string command = "node") {
    McpManifest manifest;
    manifest.id = "files";
    manifest.name = "Files";
    manifest.description = "Test files.";
    manifest.guide = "Test files (an MCP server).";
    manifest.command = std::move(command);
    if (manifest.command == "node") manifest.args = {kFaultServer, mode};
    manifest.args.push_back("--tag={{tag}}");
    manifest.env = {{"MCP_START_LOG", log.string()}};
    manifest.fields = {{.key = "tag", .label = "Tag"}};
    core::connectors::PluginInfo info;
    info.command = manifest.command;
    // The command line is joined from unfilled arguments, so it carries `--tag={{tag}}` and not
    // the value in use.
    for (const auto& arg : manifest.args) info.command += " " + arg;
    // The clock callback captures `this`, so the fixture must stay where it was built for as long
    // as the connector lives.
    connector =
        std::make_unique<McpServerConnector>(std::move(manifest), info, [this] { return now.load(); });
  }

  // Before the first start there is no log to open; the read then fails at once and the list is
  // empty, which counts as zero starts.
  std::vector<std::string> starts() const {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Asking for the pid is a tool call, so it starts a server if none runs for these values. It
  // gives 0 when the call fails or its answer is not text.
  pid_t server_pid(const ConnectorValues& values) const {
    const auto pids = connector->run_tool_call("files_pids", values, json::object());
    if (!pids || !pids->is_string()) return 0;
    // The answer is a string that holds JSON, so it is parsed a second time to reach the number.
    return json::parse(pids->get<std::string>())["server"].get<pid_t>();
  }

  // Member order matters: `log` is built from `dir`, and `connector` comes last so that it is
  // destroyed first, while its clock and the log's folder still exist.
  doskel::testing::TempDir dir;
  fs::path log = dir / "starts.log";
  // The connector's clock moves only when a test sets it, so a minute can pass without waiting.
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1000h};
  std::unique_ptr<McpServerConnector> connector;
};

std::string answer_text(const Result<nlohmann::ordered_json>& answer) {
  if (!answer) return "error: " + answer.error().message;
  return answer->is_string() ? answer->get<std::string>() : answer->dump();
}

TEST(McpServerConnector, TwoWarmUpsAtOnceStartOneProcess) {
  FaultConnector fault("plain");
  EXPECT_FALSE(fault.connector->is_ready());
  EXPECT_TRUE(fault.connector->tool_specs().empty());
  const ConnectorValues values{{"tag", "a"}};
  Result<void> first, second;
  std::thread one([&] { first = fault.connector->warm_up(values); });
  std::thread two([&] { second = fault.connector->warm_up(values); });
  // Both threads must be joined before the results are read, as nothing else orders those writes.
  one.join(), two.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  EXPECT_EQ(fault.starts().size(), 1u);
  EXPECT_TRUE(fault.connector->is_ready());
  const auto tools = fault.connector->tool_specs();
  ASSERT_EQ(tools.size(), 9u);
  // Tool names are the manifest's id, an underscore and the server's own name: `files` and `seen`.
  EXPECT_EQ(tools[0].name, "files_seen");
  EXPECT_EQ(tools[0].access, core::connectors::ToolAccess::Change);
}

TEST(McpServerConnector, ChangedSettingsReplaceTheServerAndUnchangedOnesKeepIt) {
  FaultConnector fault("plain");
  const pid_t first = fault.server_pid({{"tag", "a"}});
  ASSERT_GT(first, 0);
  // Equal values give an equal launch, so the same process answers and the log stays at one line.
  EXPECT_EQ(fault.server_pid({{"tag", "a"}}), first);
  EXPECT_EQ(fault.starts().size(), 1u);

  const pid_t second = fault.server_pid({{"tag", "b"}});
  EXPECT_NE(second, first);
  EXPECT_EQ(fault.starts().size(), 2u);
  // The old process may end a little after the call returns, so this polls instead of checking
  // once.
  EXPECT_TRUE(eventually([&] { return process_ended(first); }));

  // Arguments that are not an object reach the server as an empty one.
  const std::string seen =
      answer_text(fault.connector->run_tool_call("files_seen", {{"tag", "b"}}, json::array()));
  EXPECT_NE(seen.find(R"("params":{"arguments":{},"name":"seen"})"), std::string::npos) << seen;
}

TEST(McpServerConnector, AFailedStartIsReportedAndWarmUpsWaitAMinute) {
  doskel::testing::TempDir bin;
  const fs::path program = bin / "files-server";
  FaultConnector fault("plain", program.string());
  const auto failed = fault.connector->warm_up({{"tag", "a"}});
  ASSERT_FALSE(failed);
  const std::string error =
      "Could not start `" + program.string() + "`: No such file or directory (os error 2)";
  EXPECT_EQ(failed.error().message, error);
  EXPECT_EQ(fault.connector->problem_text(),
            "it could not be started (" + error + "). Tell the user to check it with /connectors.");
  // Ready here means no warm-up is wanted, not that a server runs. The failed start counts as
  // ready for 60 seconds: still so at 59, no longer at 59 + 1.
  EXPECT_TRUE(fault.connector->is_ready());
  fault.now = fault.now.load() + 59s;
  EXPECT_TRUE(fault.connector->is_ready());
  fault.now = fault.now.load() + 1s;
  EXPECT_FALSE(fault.connector->is_ready());

  // The program appears: the next start works and the problem is gone.
  std::ofstream(program) << "#!/bin/sh\nexec node '" << kFaultServer << "' three \"$@\"\n";
  // The script must be executable before it can be started. It names the mode `three` itself and
  // forwards the tag argument through `"$@"`, which is why three tools are reported.
  fs::permissions(program, fs::perms::owner_all);
  const auto tested = fault.connector->test_values({{"tag", "a"}});
  EXPECT_EQ(tested ? *tested : tested.error().message, "Files started and offers 3 tools.");
  EXPECT_EQ(fault.connector->problem_text(), std::nullopt);
  EXPECT_TRUE(fault.connector->is_ready());
}

TEST(McpServerConnector, AServerThatExitsStartsAgainAtTheNextCall) {
  FaultConnector fault("plain");
  const ConnectorValues values{{"tag", "a"}};
  // The expected text is exactly 30 characters long; whatever follows it in the message is left
  // out of the comparison.
  EXPECT_EQ(answer_text(fault.connector->run_tool_call("files_die", values, json::object())).substr(0, 30),
            "error: The MCP server stopped.");
  // An exit after a good start is not a failed start: no problem is reported and no wait applies,
  // so the next call simply starts a second process.
  EXPECT_TRUE(fault.connector->is_ready());
  EXPECT_EQ(fault.connector->problem_text(), std::nullopt);
  EXPECT_TRUE(fault.connector->run_tool_call("files_seen", values, json::object()));
  EXPECT_EQ(fault.starts().size(), 2u);
}

TEST(McpServerConnector, StoppingEndsAnIdleServer) {
  FaultConnector fault("plain");
  const pid_t first = fault.server_pid({{"tag", "a"}});
  ASSERT_GT(first, 0);
  fault.connector->stop();
  EXPECT_TRUE(eventually([&] { return process_ended(first); }));
  // The tool list outlives the process, so the tools can still be offered while nothing runs; the
  // next call then starts a new server.
  EXPECT_EQ(fault.connector->tool_specs().size(), 9u);
  EXPECT_NE(fault.server_pid({{"tag", "a"}}), first);
}

TEST(McpServerConnector, CallsAreDescribedWithTemplatesAsWrittenAndAlwaysAsked) {
  FaultConnector fault("three");
  ASSERT_TRUE(fault.connector->warm_up({{"tag", "saved-secret"}}));
  const std::string line = "via the Files program: node " + kFaultServer + " three --tag={{tag}}\n\n";
  // The saved tag must not show up in the description, which is why the line holds `{{tag}}`. A
  // known tool appears under the server's own name, an unknown one under the name it was called
  // by, and empty arguments add nothing after the blank line.
  EXPECT_EQ(fault.connector->describe_call("files_seen", {{"title", "Bug"}}),
            "seen\n" + line + "{\n  \"title\": \"Bug\"\n}");
  EXPECT_EQ(fault.connector->describe_call("files_gone", json::object()), "files_gone\n" + line);
  // Even a tool passed as read-only is not let through without a question.
  EXPECT_FALSE(fault.connector->allowed_without_asking({{"tag", "x"}}, "files_seen",
                                                       core::connectors::ToolAccess::Read, json::object()));
  EXPECT_EQ(
      answer_text(fault.connector->run_tool_call("files_die", {{"tag", "saved-secret"}}, json::object())),
      "error: Unknown tool `files_die`.");
}

}  // namespace
}  // namespace doskel::app::mcp
