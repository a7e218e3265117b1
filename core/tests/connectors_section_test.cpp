#include "core/prompts/connectors_section.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/tools/tool_names.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::core::prompts {
namespace {

using connectors::Connection;
using connectors::ConnectorField;
using connectors::ConnectorTool;
using connectors::ConnectorValues;
using connectors::FieldKind;
using connectors::PluginInfo;

struct FakeConnector final : connectors::Connector {
  std::string id;
  std::string name;
  std::string guide;
  std::vector<ConnectorField> fields;
  std::vector<std::string> tools;
  std::optional<std::vector<Connection>> connections;  // else one unnamed
  std::optional<std::string> note;
  std::optional<PluginInfo> plugin;
  std::optional<std::string> problem;
  connectors::SqlClient sql = connectors::SqlClient::None;

  std::string connector_id() const override { return id; }
  std::string connector_name() const override { return name; }
  std::string connector_guide() const override { return guide; }
  std::string connector_description() const override { return {}; }
  Result<std::string> test_values(const ConnectorValues&) const override { return std::string(); }
  Result<nlohmann::ordered_json> run_tool_call(const std::string&, const ConnectorValues&,
                                               const nlohmann::json&) const override {
    return fail("not run");
  }
  std::vector<ConnectorField> settings_fields() const override { return fields; }
  std::vector<ConnectorTool> tool_specs() const override {
    std::vector<ConnectorTool> specs;
    for (const auto& tool : tools)
      specs.push_back(
          {nlohmann::json{{"type", "object"}}, tool, "Title", "About " + tool, connectors::ToolAccess::Read});
    return specs;
  }
  std::vector<Connection> list_connections(const ConnectorValues& values) const override {
    return connections ? *connections : Connector::list_connections(values);
  }
  std::optional<std::string> connections_note(const ConnectorValues&) const override { return note; }
  std::optional<PluginInfo> plugin_info() const override { return plugin; }
  std::optional<std::string> problem_text() const override { return problem; }
  connectors::ConnectorCapabilities capabilities() const override { return {.sql_client = sql}; }
};

struct FakeRegistry final : connectors::ConnectorRegistry {
  std::vector<std::shared_ptr<const connectors::Connector>> list;
  std::map<std::string, ConnectorValues> ready;   // by id; others are not set up
  std::map<std::string, std::string> unloadable;  // by id: load error

  std::vector<std::shared_ptr<const connectors::Connector>> all_connectors() const override { return list; }
  Result<ConnectorValues> connector_values_for_use(std::span<const store::ConnectorState>,
                                                   const connectors::Connector& c) const override {
    const auto found = ready.find(c.connector_id());
    if (found == ready.end()) return fail("The " + c.connector_name() + " connector is not set up.");
    return found->second;
  }
  Result<ConnectorValues> load_connector_values(std::span<const store::ConnectorState>,
                                                const connectors::Connector& c) const override {
    if (unloadable.contains(c.connector_id())) return fail(unloadable.at(c.connector_id()));
    const auto found = ready.find(c.connector_id());
    return found == ready.end() ? ConnectorValues{} : found->second;
  }
};

FakeConnector builtin(std::string id, std::string name, std::vector<std::string> tools,
                      connectors::SqlClient sql = connectors::SqlClient::None) {
  FakeConnector c;
  c.sql = sql;
  c.id = std::move(id);
  c.name = std::move(name);
  c.guide = "Use the " + c.name + " tools.";
  c.tools = std::move(tools);
  return c;
}

std::string not_set_up(const std::string& id, const std::string& name) {
  return "- " + id + " (" + name +
         "): not set up. If the user asks for something that needs it, tell them to type /connectors; do not "
         "ask "
         "for credentials in chat.\n";
}

const std::string kPseudo =
    "Privacy is on (pseudonymize): personal data in results arrives as placeholders such as [name-1a2b3c4d] "
    "or "
    "[email-…]; postcodes keep their first characters, birth dates only the year, and free-text notes are "
    "withheld. A placeholder stands for one real value: pass it in `params` to match it exactly (never in "
    "the SQL "
    "text); it cannot be matched with LIKE or ranges. Group and count by placeholders freely. The schema "
    "marks "
    "the protected columns. Apps on screen get the real data, so build them to query the database "
    "themselves, "
    "and never ask the user for the real values.";

std::string compose(const FakeRegistry& registry) { return compose_connectors_section(registry, {}); }

TEST(ConnectorsSection, EachConnectorsStateBecomesItsEntry) {
  struct Case {
    std::string name;
    FakeRegistry registry;
    std::string expected;
  };
  std::vector<Case> cases;

  {  // only e-mail set up
    Case c{"only email", {}, ""};
    c.registry.list = {
        std::make_shared<FakeConnector>(builtin("email", "Email", {"email_list_folders", "email_send"})),
        std::make_shared<FakeConnector>(
            builtin("sqlite", "SQLite", {"sqlite_query"}, connectors::SqlClient::Sqlite)),
        std::make_shared<FakeConnector>(
            builtin("postgres", "PostgreSQL", {"postgres_query"}, connectors::SqlClient::Postgres)),
        std::make_shared<FakeConnector>(
            builtin("sqlserver", "SQL Server", {"sqlserver_query"}, connectors::SqlClient::SqlServer)),
        std::make_shared<FakeConnector>(builtin("apps", "App library", {"apps_list"}))};
    c.registry.ready["email"] = {{"host", "imap.example.com"}};
    c.expected = "- email (Email): Use the Email tools.\n  Tools: email_list_folders, email_send\n" +
                 not_set_up("sqlite", "SQLite") + not_set_up("postgres", "PostgreSQL") +
                 not_set_up("sqlserver", "SQL Server") + not_set_up("apps", "App library");
    cases.push_back(std::move(c));
  }
  {  // SQL Server: two pseudonymised connections, one off, and its note
    Case c{"sql server connections", {}, ""};
    FakeConnector server = builtin("sqlserver", "SQL Server", {"sqlserver_query", "sqlserver_schema"},
                                   connectors::SqlClient::SqlServer);
    server.guide = "Line one.\nLine two.";
    server.connections = std::vector<Connection>{{"Sales", {{"privacy", "pseudonymize"}}},
                                                 {"Stock", {{"privacy", "Private"}}},
                                                 {"HR", {{"privacy", " pseudonymize "}}}};
    server.note = "Connections: Sales (default), Stock, HR.";
    c.registry.list = {std::make_shared<FakeConnector>(server)};
    c.registry.ready["sqlserver"] = {};
    c.expected = "- sqlserver (SQL Server): Line one.\nLine two.\n  For the connections \"Sales\", \"HR\": " +
                 kPseudo +
                 "\n  Privacy is off for the connections \"Stock\": their results arrive as they are.\n"
                 "  Connections: Sales (default), Stock, HR.\n"
                 "  Tools: sqlserver_query, sqlserver_schema\n";
    cases.push_back(std::move(c));
  }
  {  // SQLite: one connection, off or on; settings that do not load
    Case c{"sqlite privacy", {}, ""};
    c.registry.list = {std::make_shared<FakeConnector>(
                           builtin("sqlite", "SQLite", {"sqlite_query"}, connectors::SqlClient::Sqlite)),
                       std::make_shared<FakeConnector>(
                           builtin("postgres", "PostgreSQL", {}, connectors::SqlClient::Postgres))};
    c.registry.ready["sqlite"] = {{"privacy", "pseudonymize"}};
    c.registry.ready["postgres"] = {{"privacy", "private"}};
    c.registry.unloadable["postgres"] = "sealed value unreadable";
    c.expected = "- sqlite (SQLite): Use the SQLite tools.\n  " + kPseudo +
                 "\n  Tools: sqlite_query\n"
                 "- postgres (PostgreSQL): Use the PostgreSQL tools.\n  Tools: \n";
    cases.push_back(std::move(c));
  }
  {  // MCP servers: failed without tools, failed with tools, set-up values
    Case c{"mcp servers", {}, ""};
    FakeConnector failed = builtin("files", "Files", {});
    failed.plugin = PluginInfo{.command = "files-server"};
    failed.problem = "The server exited at start (status 1).";
    FakeConnector listed = failed;
    listed.id = "notes";
    listed.name = "Notes";
    listed.guide = "Use the Notes tools.";
    listed.tools = {"notes_find"};
    listed.fields = {{"token", "Token", FieldKind::Password},
                     {"db", "Database", FieldKind::Text},
                     {"empty", "Empty", FieldKind::Text},
                     {"mode", "Mode", FieldKind::Select},
                     {"server", "Server", FieldKind::Text}};
    FakeConnector plugin = builtin("weather", "Weather", {"weather_now"});
    plugin.plugin = PluginInfo{.hash = "abc"};  // no command: no set-up line
    plugin.fields = {{"city", "City", FieldKind::Text}};
    c.registry.list = {std::make_shared<FakeConnector>(failed), std::make_shared<FakeConnector>(listed),
                       std::make_shared<FakeConnector>(plugin)};
    c.registry.ready["files"] = {};
    c.registry.ready["notes"] = {{"token", "s3cret"},
                                 {"db", "postgres://me:pa55@db.local:5432/notes"},
                                 {"empty", " "},
                                 {"mode", "fast"},
                                 {"server", "admin:hunter2@mail.local"}};
    c.registry.ready["weather"] = {{"city", "Lisbon"}};
    c.expected =
        "- files (Files): Use the Files tools.\n  Not working: The server exited at start (status 1).\n"
        "- notes (Notes): Use the Notes tools.\n"
        "  Set up with: Database = postgres://me:***@db.local:5432/notes; Mode = fast; Server = "
        "admin:***@mail.local\n"
        "  Tools: notes_find\n"
        "- weather (Weather): Use the Weather tools.\n  Tools: weather_now\n";
    cases.push_back(std::move(c));
  }
  cases.push_back(Case{"no connectors", {}, ""});

  for (const Case& c : cases) EXPECT_EQ(compose(c.registry), c.expected) << c.name;
  EXPECT_EQ(compose_connectors_section(connectors::empty_connector_registry(), {}), "");
}

TEST(ConnectorsSection, OnlyReadyConnectorsOfferTools) {
  FakeRegistry registry;
  registry.list = {std::make_shared<FakeConnector>(builtin("email", "Email", {"email_send", "email_search"})),
                   std::make_shared<FakeConnector>(
                       builtin("sqlite", "SQLite", {"sqlite_query"}, connectors::SqlClient::Sqlite)),
                   std::make_shared<FakeConnector>(builtin("apps", "App library", {"apps_list"}))};
  registry.ready["email"] = {};
  registry.ready["apps"] = {};
  const auto tools = collect_connector_tools(registry, {});
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "email_send");
  EXPECT_EQ(tools[1].name, "email_search");
  EXPECT_EQ(tools[2].name, "apps_list");
  EXPECT_EQ(tools[2].description, "About apps_list");
  EXPECT_EQ(tools[2].input_schema, (nlohmann::json{{"type", "object"}}));
  EXPECT_FALSE(tools[2].eager_input);
}

TEST(ToolNames, NormalisedAndWrittenCompactly) {
  EXPECT_EQ(normalize_tool_names(std::vector<std::string>{" render_ui ", "b", "ab", "a", "b", "", "\t"}),
            (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(model_tools_off_json(std::vector<std::string>{"x\"y", " a "}), R"(["a","x\"y"])");
  EXPECT_EQ(model_tools_off_json(std::vector<std::string>{"render_ui"}), "[]");
  EXPECT_EQ(write_string_list_json(std::vector<std::string>{"ok", "bad\xff"}), "[]");
}

TEST(ModelToolsOff, TheRunCommandDefaultAppliesOnce) {
  struct Case {
    std::string name;
    std::optional<std::string> off;
    std::optional<std::string> defaulted;
    std::vector<std::string> expected;
    std::optional<std::string> off_after;  // none: left absent
    std::optional<std::string> defaulted_after;
  };
  const std::vector<Case> cases = {
      {"never set", std::nullopt, std::nullopt, {"run_command"}, R"(["run_command"])", R"(["run_command"])"},
      {"messy list",
       R"([" render_ui ","b","b","a",""])",
       std::nullopt,
       {"a", "b", "run_command"},
       R"(["a","b","run_command"])",
       R"(["run_command"])"},
      {"default applied, unset",
       std::nullopt,
       R"(["run_command"])",
       {"run_command"},
       std::nullopt,
       R"(["run_command"])"},
      {"turned back on", "[]", R"(["run_command"])", {}, "[]", R"(["run_command"])"},
      {"unparsable values",
       "not json",
       R"(["run_command",1])",
       {"run_command"},
       R"(["run_command"])",
       R"(["run_command"])"},
      {"other defaults kept",
       R"(["a"])",
       R"(["x","x"])",
       {"a", "run_command"},
       R"(["a","run_command"])",
       R"(["x","x","run_command"])"},
  };
  for (const Case& c : cases) {
    auto store = store::SqliteStore::open(":memory:");
    ASSERT_TRUE(store) << store.error();
    if (c.off) (*store)->meta_set("model_tools_off", *c.off);
    if (c.defaulted) (*store)->meta_set("model_tools_defaulted", *c.defaulted);
    EXPECT_EQ(read_model_tools_off(**store), c.expected) << c.name;
    EXPECT_EQ((*store)->meta_get("model_tools_off").value(), c.off_after) << c.name;
    EXPECT_EQ((*store)->meta_get("model_tools_defaulted").value(), c.defaulted_after) << c.name;
    EXPECT_EQ(read_model_tools_off(**store), c.expected) << c.name << " (again)";
  }
}

}  // namespace
}  // namespace doskel::core::prompts
