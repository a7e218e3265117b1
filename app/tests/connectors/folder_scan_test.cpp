// The connector folder scan over real folders: what each kind of broken
// manifest gives the person, which of two connectors with one id wins, the
// checks of "mcp.toml", and rescans against the scripted MCP server.
#include "app/connectors/folder_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/connectors/mcp/mcp_manifest_check.hpp"
#include "app/tests/connectors/mcp_test_support.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "base/sha256.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using mcp::testing::eventually;
using mcp::testing::kFaultServer;
using mcp::testing::plugin_toml;
using mcp::testing::process_ended;
using nlohmann::json;

std::string mcp_toml(const std::string& id, const std::string& extra = "") {
  return "id = \"" + id +
         "\"\nname = \"Files\"\ndescription = \"  Test files. \"\ncommand = \"files-mcp\"\n" + extra;
}

// `text` padded with a comment to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
  text += "#";
  text.resize(size - 1, 'x');
  return text + "\n";
}

class FolderScan : public ::testing::Test {
 protected:
  void put(const fs::path& folder, const std::string& sub, const std::string& name, const std::string& text) {
    fs::create_directories(folder / sub);
    std::ofstream(folder / sub / name, std::ios::binary) << text;
  }
  ScanOutcome scan() {
    const std::vector<ConnectorFolder> folders{{machine, PluginSource::Machine}, {user, PluginSource::User}};
    return scan_connector_folders(folders, caches);
  }
  std::vector<std::string> loaded_ids(const ScanOutcome& outcome) {
    std::vector<std::string> ids;
    for (const auto& connector : outcome.loaded) ids.push_back(connector->connector_id());
    return ids;
  }
  std::string at(const fs::path& folder, const std::string& sub, const std::string& name) {
    return (folder / sub / name).string();
  }

  doskel::testing::TempDir dir;
  fs::path machine = dir / "machine";
  fs::path user = dir / "user";
  ConnectorCaches caches;
};

TEST_F(FolderScan, SizeTextAndMissingManifests) {
  put(user, "a-exact", "connector.toml", padded(plugin_toml("exact"), 131'072));
  put(user, "b-over", "connector.toml", padded(plugin_toml("over"), 131'073));
  put(user, "c-latin1", "connector.toml", plugin_toml("latin", "publisher = \"Caf\xE9\"\n"));
  put(user, "d-mcp-exact", "mcp.toml", padded(mcp_toml("mexact"), 65'536));
  put(user, "e-mcp-over", "mcp.toml", padded(mcp_toml("mover"), 65'537));
  put(user, "f-mcp-latin1", "mcp.toml", mcp_toml("mlatin", "publisher = \"Caf\xE9\"\n"));
  fs::create_directories(user / "g-dir" / "connector.toml");
  fs::create_directories(user / "h-empty");
  std::ofstream(user / "loose-file") << plugin_toml("loose");

  const ScanOutcome outcome = scan();
  EXPECT_EQ(loaded_ids(outcome), (std::vector<std::string>{"exact", "mexact"}));
  const std::vector<ConnectorProblem> expected{
      {at(user, "b-over", "connector.toml"), "connector.toml is larger than 128 KB."},
      {at(user, "c-latin1", "connector.toml"), "connector.toml is not UTF-8 text."},
      {at(user, "e-mcp-over", "mcp.toml"), "mcp.toml is larger than 64 KB."},
      {at(user, "f-mcp-latin1", "mcp.toml"), "mcp.toml is not UTF-8 text."},
  };
  EXPECT_EQ(outcome.problems, expected);

  // The review record: the hash of the bytes, the path, the source.
  const auto info = outcome.loaded[0]->plugin_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hash, sha256_hex(padded(plugin_toml("exact"), 131'072)));
  EXPECT_EQ(info->path, at(user, "a-exact", "connector.toml"));
  EXPECT_EQ(info->source, "user");
}

TEST_F(FolderScan, OneIdLoadsOnceAndTheFirstFolderWins) {
  put(user, "mail", "connector.toml", plugin_toml("email"));
  put(machine, "wx", "connector.toml", plugin_toml("wx", "version = \"machine\"\n"));
  put(user, "wx", "connector.toml", plugin_toml("wx", "version = \"user\"\n"));
  put(user, "twin-1", "connector.toml", plugin_toml("twin"));
  put(user, "twin-2", "connector.toml", plugin_toml("twin"));
  put(user, "builtin-mcp", "mcp.toml", mcp_toml("sqlite"));
  put(user, "plugin-mcp", "mcp.toml", mcp_toml("wx"));
  put(machine, "files", "mcp.toml", mcp_toml("files"));
  put(user, "files", "mcp.toml", mcp_toml("files"));
  // One subfolder may hold both kinds; each is read in its own pass.
  put(user, "both", "connector.toml", plugin_toml("both"));
  put(user, "both", "mcp.toml", mcp_toml("both_mcp"));

  const ScanOutcome outcome = scan();
  EXPECT_EQ(loaded_ids(outcome), (std::vector<std::string>{"wx", "both", "twin", "files", "both_mcp"}));
  EXPECT_EQ(outcome.loaded[0]->plugin_info()->version, "machine");
  EXPECT_EQ(outcome.loaded[0]->plugin_info()->source, "machine");
  const std::vector<ConnectorProblem> expected{
      {at(user, "mail", "connector.toml"), "`email` is the id of a built-in connector."},
      {at(user, "twin-2", "connector.toml"),
       "`twin` is already provided by " + at(user, "twin-1", "connector.toml") + "."},
      {at(user, "wx", "connector.toml"),
       "`wx` is already provided by " + at(machine, "wx", "connector.toml") + "."},
      {at(user, "builtin-mcp", "mcp.toml"), "`sqlite` is the id of another connector."},
      {at(user, "files", "mcp.toml"),
       "`files` is already provided by " + at(machine, "files", "mcp.toml") + "."},
      {at(user, "plugin-mcp", "mcp.toml"), "`wx` is the id of another connector."},
  };
  EXPECT_EQ(outcome.problems, expected);
}

TEST(McpManifestCheck, TheFirstBrokenRuleIsAnswered) {
  const auto check = [](const std::string& text) -> std::string {
    auto read = mcp::read_mcp_manifest(text);
    if (!read) return "read: " + read.error().message;
    auto checked = mcp::check_mcp_manifest(std::move(*read));
    return checked ? "ok" : checked.error().message;
  };
  const std::string fields =
      "[[fields]]\nkey = \"db\"\nlabel = \"Database\"\n"
      "[[fields]]\nkey = \"token\"\nlabel = \"Token\"\nkind = \"password\"\n";
  const std::vector<std::pair<std::string, std::string>> cases{
      {mcp_toml("abc"), "ok"},
      {mcp_toml("Abc"), "id `Abc` must be lowercase letters, digits and _ (at most 24)."},
      {mcp_toml("1ab"), "id `1ab` must be lowercase letters, digits and _ (at most 24)."},
      {mcp_toml("_a"), "id `_a` must be lowercase letters, digits and _ (at most 24)."},
      {mcp_toml(std::string(24, 'a')), "ok"},
      {mcp_toml(std::string(25, 'a')),
       "id `" + std::string(25, 'a') + "` must be lowercase letters, digits and _ (at most 24)."},
      {"id = \"a\"\nname = \" \"\ndescription = \"D.\"\ncommand = \"x\"\n", "name is empty."},
      {"id = \"a\"\nname = \"" + std::string(41, 'n') + "\"\ndescription = \"D.\"\ncommand = \"x\"\n",
       "name is longer than 40 characters."},
      {"id = \"a\"\nname = \"N\"\ndescription = \"D.\"\ncommand = \"\t\"\n", "command is empty."},
      {mcp_toml("a", "guide = \"" + std::string(2001, 'g') + "\"\n"),
       "guide is longer than 2000 characters."},
      {mcp_toml("a", "[[fields]]\nkey = \"Db\"\nlabel = \"D\"\n"),
       "field key `Db` must be lowercase letters, digits and _."},
      {mcp_toml("a", fields + "[[fields]]\nkey = \"db\"\nlabel = \"Again\"\n"), "field `db` appears twice."},
      {mcp_toml("a", "[[fields]]\nkey = \"db\"\nlabel = \"D\"\nkind = \"file\"\n"),
       "field `db`: unknown kind `file`."},
      {mcp_toml("a", "[[fields]]\nkey = \"db\"\nlabel = \"\"\n"), "label of `db` is empty."},
      {mcp_toml("a", "args = [\"--db={{ db }}\", \"{{nope}}\"]\n" + fields),
       "`{{nope}}` is not one of the fields."},
      {mcp_toml("a", "args = [\"{{db\"]\nenv = { B = \"{{gone}}\" }\n" + fields),
       "`{{gone}}` is not one of the fields."},
      {mcp_toml("a", "args = [\"--token={{token}}\"]\n" + fields),
       "`{{token}}` is a password field: pass it in env, not in args."},
      {mcp_toml("a", "env = { TOKEN = \"{{token}}\" }\n" + fields), "ok"},
      {mcp_toml("a", "env = { \"A=B\" = \"1\" }\n"), "`A=B` is not a name for an environment variable."},
      {mcp_toml("a", "env = { \"\" = \"1\" }\n"), "`` is not a name for an environment variable."},
      {mcp_toml("a", "cwd = \"/tmp\"\n"),
       "read: unknown field `cwd`, expected one of `id`, `name`, `description`, `version`, `publisher`, "
       "`guide`, `command`, `args`, `env`, `fields`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(check(text), expected) << text;
}

TEST_F(FolderScan, McpManifestsAreCheckedAndReviewedAsWritten) {
  put(user, "a-cwd", "mcp.toml", mcp_toml("cwd", "cwd = \"/tmp\"\n"));
  put(user, "b-nope", "mcp.toml", mcp_toml("nope", "args = [\"{{nope}}\"]\n"));
  put(user, "c-db", "mcp.toml",
      mcp_toml("db",
               "guide = \"  \"\nversion = \"2\"\npublisher = \"Db Inc\"\n"
               "args = [\"-y\", \"db-mcp@1.2.0\", \"--db={{database}}\"]\nenv = { TOKEN = \"{{token}}\" }\n"
               "[[fields]]\nkey = \"database\"\nlabel = \"Database\"\n"
               "[[fields]]\nkey = \"token\"\nlabel = \"Token\"\nkind = \"password\"\n"));
  const ScanOutcome outcome = scan();
  ASSERT_EQ(loaded_ids(outcome), (std::vector<std::string>{"db"}));
  ASSERT_EQ(outcome.problems.size(), 2u);
  EXPECT_EQ(outcome.problems[0].path, at(user, "a-cwd", "mcp.toml"));
  EXPECT_TRUE(outcome.problems[0].error.starts_with("mcp.toml: unknown field `cwd`"))
      << outcome.problems[0].error;
  EXPECT_EQ(outcome.problems[1].error, "`{{nope}}` is not one of the fields.");

  const auto& db = *outcome.loaded[0];
  EXPECT_EQ(db.connector_guide(), "Test files. (an MCP server).");
  EXPECT_EQ(db.settings_fields().size(), 2u);
  const auto info = db.plugin_info();
  EXPECT_EQ(info->command, "files-mcp -y db-mcp@1.2.0 --db={{database}}");
  EXPECT_EQ(info->publisher, "Db Inc");
  EXPECT_EQ(info->version, "2");
  EXPECT_TRUE(info->hosts.empty());
  EXPECT_EQ(info->path, at(user, "c-db", "mcp.toml"));
}

// The scripted server answers its "pids" tool with its process id.
pid_t server_pid(const core::connectors::Connector& connector) {
  const auto pids = connector.run_tool_call("files_pids", {}, json::object());
  if (!pids || !pids->is_string()) return 0;
  return json::parse(pids->get<std::string>())["server"].get<pid_t>();
}

TEST_F(FolderScan, RescansKeepAnUnchangedServerAndStopAnEditedOne) {
  const std::string server =
      "id = \"files\"\nname = \"Files\"\ndescription = \"Test files.\"\ncommand = \"node\"\n"
      "args = [\"" +
      kFaultServer + "\", \"plain\"]\n";
  put(user, "files", "mcp.toml", server);
  const ScanOutcome first = scan();
  ASSERT_EQ(first.loaded.size(), 1u);
  const pid_t running = server_pid(*first.loaded[0]);
  ASSERT_GT(running, 0);

  const ScanOutcome again = scan();
  ASSERT_EQ(again.loaded.size(), 1u);
  EXPECT_EQ(again.loaded[0].get(), first.loaded[0].get());
  EXPECT_EQ(server_pid(*again.loaded[0]), running);
  EXPECT_FALSE(process_ended(running));

  put(user, "files", "mcp.toml", server + "version = \"2\"\n");
  const ScanOutcome edited = scan();
  ASSERT_EQ(edited.loaded.size(), 1u);
  EXPECT_NE(edited.loaded[0].get(), first.loaded[0].get());
  EXPECT_TRUE(eventually([&] { return process_ended(running); }));
  const pid_t fresh = server_pid(*edited.loaded[0]);
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, running);

  fs::remove_all(user / "files");
  EXPECT_TRUE(scan().loaded.empty());
  EXPECT_TRUE(eventually([&] { return process_ended(fresh); }));
}

TEST(ConnectorFolders, TheMachineFolderFirstThenTheDataDirectorys) {
  const auto without = connector_folders(std::nullopt);
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0].path, fs::path("/etc/xdg/doskel/connectors"));
  EXPECT_EQ(without[0].source, PluginSource::Machine);

  app::testing::ScopedEnv env;
  env.set("BRISEL_HOME", "/tmp/doskel-home");
  const auto with = connector_folders();
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[1].path, fs::path("/tmp/doskel-home/connectors"));
  EXPECT_EQ(with[1].source, PluginSource::User);
}

TEST_F(FolderScan, APublishedScanIsWhatTheRegistryAndTheProblemsShow) {
  put(user, "wx", "connector.toml", plugin_toml("publishedwx"));
  put(user, "bad", "connector.toml", "id = ");
  const std::vector<ConnectorFolder> folders{{user, PluginSource::User}};
  scan_connector_plugins(folders);
  EXPECT_TRUE(core::connectors::find_connector("publishedwx"));
  ASSERT_EQ(connector_problems().size(), 1u) << connector_problems()[0].error;
  EXPECT_EQ(connector_problems()[0].path, at(user, "bad", "connector.toml"));

  scan_connector_plugins(std::span<const ConnectorFolder>{});
  EXPECT_FALSE(core::connectors::find_connector("publishedwx"));
  EXPECT_TRUE(connector_problems().empty());
}

}  // namespace
}  // namespace doskel::app
