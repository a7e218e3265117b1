#include "core/connectors/sql/sql_tools.hpp"

#include <array>
#include <limits>

#include <gtest/gtest.h>

namespace doskel::core::connectors {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 5> kReading{"select", "with", "values", "explain", "pragma"};
std::vector<ojson>& row_of(std::vector<ojson> values) {
  static thread_local std::vector<ojson> row;
  row = std::move(values);
  return row;
}

constexpr const char* kGuardText =
    "`query` only runs reads (SELECT, WITH, VALUES, EXPLAIN, PRAGMA). To change data or structure use "
    "`execute`.";

TEST(SqlArgs, ReadsSqlParamsAndLimit) {
  struct Case {
    json args;
    std::string sql_or_error;
    std::uint64_t limit = 1000;
  };
  const Case cases[] = {
      {{{"sql", "SELECT 1 ;\n;"}}, "SELECT 1"},
      {{{"sql", "SELECT 1;;"}}, "SELECT 1"},
      {{{"sql", ";;;"}}, "`sql` is empty."},
      {{{"sql", 5}}, "Missing string argument `sql`."},
      {json::object(), "Missing string argument `sql`."},
      {{{"sql", "SELECT 1"}, {"params", {{"a", 1}}}}, "`params` must be an array."},
      {{{"sql", "SELECT 1"}, {"limit", 0}}, "SELECT 1", 1},
      {{{"sql", "SELECT 1"}, {"limit", 50000}}, "SELECT 1", 10000},
      {{{"sql", "SELECT 1"}, {"limit", -5}}, "SELECT 1", 1000},
      {{{"sql", "SELECT 1"}, {"limit", 2.5}}, "SELECT 1", 1000},
      {{{"sql", "SELECT 1"}, {"limit", "10"}}, "SELECT 1", 1000},
      {{{"sql", "SELECT 1"}, {"limit", 10}}, "SELECT 1", 10},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_sql_args(c.args);
    if (parsed) {
      EXPECT_EQ(parsed->sql, c.sql_or_error) << c.args;
      EXPECT_EQ(parsed->limit, c.limit) << c.args;
      EXPECT_FALSE(parsed->with_origins);
    } else {
      EXPECT_EQ(parsed.error().message, c.sql_or_error) << c.args;
    }
  }
  const auto with_null = parse_sql_args({{"sql", "SELECT ?"}, {"params", nullptr}});
  ASSERT_TRUE(with_null);
  EXPECT_TRUE(with_null->params.empty());
}

TEST(SqlGuard, FirstKeywordDecides) {
  const std::pair<std::string, bool> cases[] = {
      {"-- note\nSELECT 1", true},
      {"/* x */ with t as (select 1) select * from t", true},
      {"Select 1", true},
      {"select1", true},
      {"  PRAGMA table_info(t)", true},
      {"DELETE FROM t", false},
      {"/* open comment", false},
      {"-- only a comment", false},
      {"(SELECT 1)", false},
      {"sélect 1", false},
  };
  for (const auto& [sql, allowed] : cases) {
    const auto checked = check_query_keyword(sql, kReading);
    EXPECT_EQ(checked.has_value(), allowed) << sql;
    if (!allowed && !checked) {
      EXPECT_EQ(checked.error().message, kGuardText) << sql;
    }
  }
}

TEST(SqlRows, LimitTruncatesOnlyWhenAnotherRowExists) {
  QueryResult exact({"n"}, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(push_result_row(exact, row_of({ojson(i)})));
  EXPECT_FALSE(exact.truncated);
  EXPECT_FALSE(push_result_row(exact, row_of({ojson(3)})));
  EXPECT_TRUE(exact.truncated);
  EXPECT_EQ(exact.rows.size(), 3u);
}

TEST(SqlRows, SizeCapStopsAfterPassing) {
  QueryResult result({"t"}, 10000);
  const std::string big(999'990, 'x');  // with key and quotes: 999,993 bytes a row
  int taken = 0;
  while (push_result_row(result, row_of({ojson(big)}))) ++taken;
  // Eight rows stay under the cap, the ninth passes it and is still taken.
  EXPECT_EQ(taken, 9);
  EXPECT_TRUE(result.truncated);
  EXPECT_GT(result.bytes, kSqlMaxResultBytes);
}

TEST(SqlRows, SizeCountsEachValuesCompactText) {
  const std::vector<ojson> values{ojson(100.0),
                                  ojson(-0.5),
                                  ojson(1e21),
                                  ojson(1.8446744073709552e19),
                                  ojson(-42),
                                  ojson(0u),
                                  ojson("a\"\n\x01é"),
                                  ojson(nullptr),
                                  ojson(false),
                                  ojson(true),
                                  ojson(1e-7),
                                  ojson(123456789012345678),
                                  ojson(18446744073709551615u),
                                  ojson(10000000000000000000u),
                                  ojson(std::numeric_limits<std::int64_t>::min())};
  for (const ojson& value : values) {
    QueryResult result({"k"}, 10);
    ASSERT_TRUE(push_result_row(result, row_of({value})));
    EXPECT_EQ(counted_result_bytes(result), 1 + value.dump().size()) << value.dump();
  }
}

TEST(SqlRows, SizeCapCountsRealsByTheirOwnText) {
  // Eight rows of a text and a real come to exactly the cap, so a ninth is
  // still taken; a tenth is not. Counting a real as longer than its text
  // would stop after eight.
  const ojson real(1.2345678901234567e+300);
  const std::size_t text_size = 1'000'000 - 4 - real.dump().size();
  const std::string text(text_size, 'x');
  QueryResult result({"r", "t"}, 10000);
  int taken = 0;
  while (push_result_row(result, row_of({real, ojson(text)}))) ++taken;
  EXPECT_EQ(taken, 9);
  EXPECT_EQ(counted_result_bytes(result), 9 * 1'000'000u);
}

TEST(SqlRows, RepeatedAndMissingNamesGetOwnKeysInByteOrder) {
  QueryResult result({"id", "id", "id", "B"}, 10);
  ASSERT_TRUE(push_result_row(result, row_of({ojson(1), ojson(2), ojson(3), ojson("b"), ojson(nullptr)})));
  EXPECT_EQ(result.rows[0].dump(), R"({"B":"b","column5":null,"id":1,"id_2":2,"id_3":3})");
  result.origins = std::vector<std::optional<std::string>>{"t.id", std::nullopt, std::nullopt, "t.b"};
  const ojson answer = query_result_json(std::move(result));
  EXPECT_EQ(answer.dump(),
            R"({"columns":["id","id","id","B"],"origins":["t.id",null,null,"t.b"],"row_count":1,)"
            R"("rows":[{"B":"b","column5":null,"id":1,"id_2":2,"id_3":3}],"truncated":false})");
}

TEST(SqlRows, OriginsOfTheWrongCountAreLeftOut) {
  QueryResult result({"a", "b"}, 10);
  result.origins = std::vector<std::optional<std::string>>{"t.a"};
  EXPECT_FALSE(query_result_json(std::move(result)).contains("origins"));
}

TEST(SqlDescribe, ApprovalTexts) {
  EXPECT_EQ(describe_sql_call("SQLite", "sqlite_schema", json()),
            "Read the structure of the SQLite database.");
  EXPECT_EQ(
      describe_sql_call("SQLite", "sqlite_execute", {{"sql", "DELETE FROM t"}, {"params", json::array()}}),
      "Change the SQLite database:\n\nDELETE FROM t");
  EXPECT_EQ(describe_sql_call("SQLite", "sqlite_query", {{"sql", "SELECT ?"}, {"params", {1, "a"}}}),
            "Read the SQLite database:\n\nSELECT ?\n\nwith 2 value(s): [1,\"a\"]");
  std::string long_sql(1499, 'x');
  long_sql += "éz";
  EXPECT_EQ(describe_sql_call("S", "s_query", {{"sql", long_sql}}),
            "Read the S database:\n\n" + long_sql.substr(0, long_sql.size() - 1) + "\n…");
  const std::string text =
      describe_sql_call("S", "s_query", {{"sql", 7}, {"params", {std::string(400, 'v')}}});
  EXPECT_EQ(text, "Read the S database:\n\n\n\nwith 1 value(s): [\"" + std::string(298, 'v') + "…");
}

TEST(SqlToolSpecs, ThreeToolsWithExtraProperties) {
  const json extra{{"database", {{"type", "string"}, {"description", "Which."}}}};
  const auto tools = sql_tool_specs("x_schema", "x_query", "x_execute", "Q", "E", extra);
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].input_schema,
            (json{{"type", "object"}, {"properties", {{"database", extra["database"]}}}}));
  EXPECT_EQ(tools[1].input_schema["required"], json::array({"sql"}));
  EXPECT_EQ(tools[1].input_schema["properties"]["limit"]["description"],
            "Most rows to return. Default 1000, max 10000.");
  EXPECT_FALSE(tools[2].input_schema["properties"].contains("limit"));
  EXPECT_TRUE(tools[2].input_schema["properties"].contains("database"));
  EXPECT_EQ(tools[1].access, ToolAccess::Read);
  EXPECT_EQ(tools[2].access, ToolAccess::Change);
  EXPECT_EQ(tools[2].title, "Change a database");
  EXPECT_EQ(sql_tool_specs("a", "b", "c", "", "", json::array())[0].input_schema["properties"],
            json::object());
}

}  // namespace
}  // namespace doskel::core::connectors
