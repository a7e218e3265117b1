#include "core/connectors/sqlite/sqlite_connector.hpp"

#include <sqlite3.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/connectors/sqlite/sqlite_files.hpp"
#include "core/folders/home_paths.hpp"
#include "temp_dir.hpp"

namespace doskel::core::connectors {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

void run_sql(const fs::path& file, const std::string& sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(done, SQLITE_OK) << message;
}

class SqliteConnectorTest : public ::testing::Test {
 protected:
  doskel::testing::TempDir dir;
  fs::path db = dir / "app.db";
  SqliteConnector connector;
  ConnectorValues values{{"paths", db.string()}};

  void SetUp() override {
    folders::record_home_paths({dir.path(), dir / "databases"});
    run_sql(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, r REAL, b BLOB)");
  }
  void TearDown() override { folders::record_home_paths({dir.path(), {}}); }

  Result<ojson> call(const std::string& tool, const json& args) const {
    return connector.run_tool_call(tool, values, args);
  }
  std::string error_of(const std::string& tool, const json& args) const {
    const auto answer = call(tool, args);
    return answer ? "answered " + answer->dump() : answer.error().message;
  }
};

TEST_F(SqliteConnectorTest, QueryRefusals) {
  values["paths"] = (dir / "missing.db").string();
  values["create"] = "true";
  EXPECT_EQ(
      error_of("sqlite_query", {{"sql", "DELETE FROM t"}}),
      "`query` only runs reads (SELECT, WITH, VALUES, EXPLAIN, PRAGMA). To change data or structure use "
      "`execute`.");
  EXPECT_EQ(error_of("sqlite_query", {{"sql", "SELECT 1"}}),
            "The database file " + (dir / "missing.db").string() + " does not exist.");
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
  values["paths"] = db.string();
  const std::pair<std::string, std::string> cases[] = {
      {"WITH x AS (SELECT 1) DELETE FROM t",
       "`query` only runs reads. To change data or structure use `execute`."},
      {"SELECT 1; SELECT 2", "Multiple statements provided"},
      {"SELECT FROM", "near \"FROM\": syntax error"},
  };
  for (const auto& [sql, text] : cases) EXPECT_EQ(error_of("sqlite_query", {{"sql", sql}}), text) << sql;
  EXPECT_EQ(error_of("sqlite_query", {{"sql", "SELECT ?"}, {"params", {1, 2}}}),
            "Wrong number of parameters passed to query. Got 2, needed 1");
  EXPECT_EQ(error_of("sqlite_query", {{"sql", "SELECT ?"}, {"params", json::array()}}),
            "Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_TRUE(call("sqlite_query", {{"sql", "SELECT 1; -- done"}}));
  EXPECT_EQ(error_of("sqlite_drop", json::object()), "Unknown SQLite tool `sqlite_drop`.");
  EXPECT_EQ(error_of("sqlite_drop", {{"database", "sales"}}),
            "`sales` is not one of the configured databases: app.db.");
}

TEST_F(SqliteConnectorTest, RowLimitAndTruncation) {
  run_sql(db,
          "CREATE TABLE n(x); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1001) "
          "INSERT INTO n SELECT i FROM c");
  const auto all = call("sqlite_query", {{"sql", "SELECT x FROM n"}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ((*all)["row_count"], 1000);
  EXPECT_EQ((*all)["truncated"], true);
  const auto exact = call("sqlite_query", {{"sql", "SELECT x FROM n"}, {"limit", 1001}});
  ASSERT_TRUE(exact);
  EXPECT_EQ((*exact)["row_count"], 1001);
  EXPECT_EQ((*exact)["truncated"], false);
}

TEST_F(SqliteConnectorTest, CellsAndParameters) {
  run_sql(db, "INSERT INTO t VALUES (1, CAST(X'41FF42' AS TEXT), 9e999, X'00FF')");
  const auto cells = call("sqlite_query", {{"sql", "SELECT id, id, id, a, r, b FROM t"}});
  ASSERT_TRUE(cells) << cells.error();
  const ojson& row = (*cells)["rows"][0];
  EXPECT_EQ(row["a"],
            "A\xEF\xBF\xBD"
            "B");
  EXPECT_EQ(row["b"], "AP8=");
  EXPECT_TRUE(row["r"].is_null());
  EXPECT_EQ(row["id_3"], 1);
  EXPECT_EQ((*cells)["columns"], ojson({"id", "id", "id", "a", "r", "b"}));

  const auto bound =
      call("sqlite_query", {{"sql",
                             "SELECT typeof(?1) AS t1, ?1 AS v1, typeof(?2) AS t2, ?2 AS v2, "
                             "typeof(:c) AS t3, :c AS v3, typeof(?4) AS t4, ?5 AS v5"},
                            {"params", {true, 1.5, {{"a", 1}}, nullptr, 18446744073709551615u}}});
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ((*bound)["rows"][0].dump(),
            R"({"t1":"integer","t2":"real","t3":"text","t4":"null","v1":1,"v2":1.5,"v3":"{\"a\":1}",)"
            R"("v5":1.8446744073709552e+19})");
}

TEST_F(SqliteConnectorTest, ExecuteAnswers) {
  const auto returned =
      call("sqlite_execute", {{"sql", "INSERT INTO t(a) VALUES (?) RETURNING id"}, {"params", {"x"}}});
  ASSERT_TRUE(returned) << returned.error();
  EXPECT_EQ(returned->dump(),
            R"({"columns":["id"],"last_insert_rowid":1,"row_count":1,"rows":[{"id":1}],"rows_affected":1,)"
            R"("truncated":false})");
  const auto created = call("sqlite_execute", {{"sql", "CREATE TABLE u(a)"}});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->dump(), R"({"last_insert_rowid":0,"rows_affected":0})");
  const auto inserted =
      call("sqlite_execute", {{"sql", "INSERT INTO u VALUES (?), (?)"}, {"params", {1, 2}}});
  ASSERT_TRUE(inserted);
  EXPECT_EQ((*inserted)["rows_affected"], 2);
  EXPECT_EQ((*inserted)["last_insert_rowid"], 2);
  EXPECT_EQ(error_of("sqlite_execute", {{"sql", "INSERT INTO u VALUES (?)"}}),
            "Wrong number of parameters passed to query. Got 0, needed 1");
}

TEST_F(SqliteConnectorTest, CreateMakesMissingFilesOnlyForExecute) {
  const fs::path fresh = dir / "new" / "deeper" / "fresh.db";
  values["paths"] = fresh.string();
  values["create"] = "TRUE";
  EXPECT_EQ(error_of("sqlite_execute", {{"sql", "CREATE TABLE a(x)"}}),
            "The database file " + fresh.string() + " does not exist.");
  // The missing file is told before the arguments.
  EXPECT_EQ(error_of("sqlite_execute", {{"sql", 5}}),
            "The database file " + fresh.string() + " does not exist.");
  values["create"] = "true";
  EXPECT_EQ(error_of("sqlite_query", {{"sql", "SELECT 1"}}),
            "The database file " + fresh.string() + " does not exist.");
  ASSERT_TRUE(call("sqlite_execute", {{"sql", "CREATE TABLE a(x)"}}));
  EXPECT_TRUE(fs::is_regular_file(fresh));
}

TEST_F(SqliteConnectorTest, SchemaListsTablesThenViews) {
  run_sql(
      db,
      "DROP TABLE t; CREATE TABLE c(x INTEGER NOT NULL, y, PRIMARY KEY (x, y)); CREATE VIEW a AS SELECT x "
      "FROM c; CREATE TABLE b(z TEXT); CREATE TABLE \"q\"\"t\"(w)");
  const auto schema = call("sqlite_schema", json::object());
  ASSERT_TRUE(schema) << schema.error();
  EXPECT_EQ(
      schema->dump(),
      R"({"tables":[)"
      R"({"columns":[{"name":"z","nullable":true,"primary_key":false,"type":"TEXT"}],"name":"b","schema":null,"type":"TABLE"},)"
      R"({"columns":[{"name":"x","nullable":false,"primary_key":true,"type":"INTEGER"},)"
      R"({"name":"y","nullable":true,"primary_key":true,"type":""}],"name":"c","schema":null,"type":"TABLE"},)"
      R"({"columns":[{"name":"w","nullable":true,"primary_key":false,"type":""}],"name":"q\"t","schema":null,"type":"TABLE"},)"
      R"({"columns":[{"name":"x","nullable":true,"primary_key":false,"type":"INTEGER"}],"name":"a","schema":null,"type":"VIEW"}]})");
}

TEST_F(SqliteConnectorTest, OriginsOnlyWithPrivacyOn) {
  const json args{{"sql", "SELECT t.a, 1 AS n FROM t"}};
  const auto plain = call("sqlite_query", args);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->contains("origins"));
  values["privacy"] = " pseudonymize ";
  const auto masked = call("sqlite_query", args);
  ASSERT_TRUE(masked) << masked.error();
  EXPECT_EQ((*masked)["origins"], ojson({"t.a", nullptr}));
}

TEST_F(SqliteConnectorTest, NoOtherFileIsReachable) {
  const fs::path other = dir / "other.db";
  const std::string attach = "ATTACH '" + other.string() + "' AS o";
  const std::string vacuum = "VACUUM INTO '" + other.string() + "'";
  for (const std::string& sql : {attach, vacuum}) {
    const auto answer = call("sqlite_execute", {{"sql", sql}});
    EXPECT_FALSE(answer) << sql;
    EXPECT_FALSE(fs::exists(other)) << sql;
  }
  EXPECT_FALSE(call("sqlite_query", {{"sql", "SELECT load_extension('x')"}}));
}

TEST_F(SqliteConnectorTest, LockedFileAnswersSqliteText) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(error_of("sqlite_execute", {{"sql", "INSERT INTO t(a) VALUES ('x')"}}), "database is locked");
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST_F(SqliteConnectorTest, SettingsAndFileChoice) {
  EXPECT_EQ(sqlite_connector_files({{"paths", " ; ;"}}).error().message, "No database files are configured.");
  EXPECT_EQ(sqlite_connector_files({}).error().message, "No database files are configured.");
  const auto two = sqlite_connector_files({{"paths", "a.db;; ~/b.db "}, {"create", "true"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->files, (std::vector<fs::path>{dir / "a.db", dir / "b.db"}));
  EXPECT_TRUE(two->create);

  ConnectorValues older{{"path", "x.db"}, {"more_paths", "y.db; ;z.db"}};
  connector.normalize_values(older);
  EXPECT_EQ(older, (ConnectorValues{{"paths", "x.db; y.db; z.db"}}));
  ConnectorValues kept{{"path", "x.db"}, {"paths", "a.db"}};
  connector.normalize_values(kept);
  EXPECT_EQ(kept, (ConnectorValues{{"paths", "a.db"}}));

  const std::vector<fs::path> files{"/data/app.db", "/data/notes.db"};
  const std::pair<json, std::string> picks[] = {
      {"APP.DB", "/data/app.db"}, {"/data/notes.db", "/data/notes.db"},
      {"  ", "/data/app.db"},     {7, "/data/app.db"},
      {json(), "/data/app.db"},
  };
  for (const auto& [database, path] : picks) {
    const auto picked = pick_sqlite_database(files, database);
    ASSERT_TRUE(picked) << database;
    EXPECT_EQ(*picked, path) << database;
  }
  EXPECT_EQ(pick_sqlite_database(files, "sales").error().message,
            "`sales` is not one of the configured databases: app.db, notes.db.");
}

TEST_F(SqliteConnectorTest, TestOpensOnlyTheFirstFile) {
  values["paths"] = db.string() + "; " + (dir / "missing.db").string();
  EXPECT_EQ(connector.test_values(values).value_or("failed"), "Opened " + db.string() + " (1 tables).");
  values["paths"] = (dir / "missing.db").string();
  EXPECT_EQ(connector.test_values(values).error().message,
            "The database file " + (dir / "missing.db").string() + " does not exist.");
}

TEST_F(SqliteConnectorTest, ApprovalFreeCalls) {
  const fs::path attached = dir / "databases" / "attached" / "attached-1.sqlite";
  const fs::path own = dir / "databases" / "sales.sqlite";
  run_sql(attached, "CREATE TABLE x(a)");
  run_sql(own, "CREATE TABLE x(a)");
  fs::create_symlink(db, dir / "databases" / "link.sqlite");
  struct Case {
    fs::path file;
    ToolAccess access;
    bool free;
  };
  const Case cases[] = {
      {attached, ToolAccess::Change, true},
      {own, ToolAccess::Change, false},
      {own, ToolAccess::Read, true},
      {db, ToolAccess::Read, false},
      {dir / "databases" / "link.sqlite", ToolAccess::Read, false},
      {dir / "databases" / "missing.sqlite", ToolAccess::Read, false},
  };
  for (const Case& c : cases) {
    const ConnectorValues settings{{"paths", c.file.string()}};
    EXPECT_EQ(connector.allowed_without_asking(settings, "sqlite_execute", c.access, json::object()), c.free)
        << c.file;
  }
  const ConnectorValues both{{"paths", db.string() + ";" + attached.string()}};
  EXPECT_TRUE(connector.allowed_without_asking(both, "sqlite_execute", ToolAccess::Change,
                                               {{"database", "attached-1.sqlite"}}));
  EXPECT_FALSE(
      connector.allowed_without_asking(both, "sqlite_execute", ToolAccess::Change, {{"database", "x"}}));
}

TEST_F(SqliteConnectorTest, DescribeCall) {
  EXPECT_EQ(connector.describe_call("sqlite_schema", {{"database", "sales.db"}}),
            "Read the structure of the SQLite (sales.db) database.");
  EXPECT_EQ(connector.describe_call("sqlite_query", {{"database", ""}, {"sql", "SELECT 1"}}),
            "Read the SQLite database:\n\nSELECT 1");
}

}  // namespace
}  // namespace doskel::core::connectors
