// A connection keeps its statements prepared between runs; each run must
// still behave as if the statement were prepared afresh.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "store/sqlite/connection.hpp"
#include "store/sqlite/rows.hpp"
#include "temp_dir.hpp"

namespace doskel::store {
namespace {

Connection open_file(const doskel::testing::TempDir& dir) {
  auto db = Connection::open((dir / "kept.sqlite").string());
  EXPECT_TRUE(db);
  EXPECT_TRUE(execute_batch(*db, "PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS t(a UNIQUE);"));
  return std::move(*db);
}

// nested(n) runs "SELECT nested(n - 1) + 1" on the same connection while the
// statement that called it is still running, down to nested(0) = 0.
void nested_function(sqlite3_context* ctx, int, sqlite3_value** args) {
  auto* db = static_cast<Connection*>(sqlite3_user_data(ctx));
  auto n = sqlite3_value_int64(args[0]);
  if (n == 0) return sqlite3_result_int64(ctx, 0);
  auto inner = query_int(*db, "SELECT nested(?1) + 1", {cell_int(n - 1)});
  if (!inner) return sqlite3_result_error(ctx, inner.error().message.c_str(), -1);
  sqlite3_result_int64(ctx, *inner);
}

TEST(KeptStatements, StatementRunFromInsideItsOwnRun) {
  doskel::testing::TempDir dir;
  auto db = open_file(dir);
  sqlite3_create_function_v2(db.raw(), "nested", 1, SQLITE_UTF8, &db, nested_function, nullptr, nullptr,
                             nullptr);
  EXPECT_EQ(query_int(db, "SELECT nested(?1) + 1", {cell_int(3)}), 4);
  EXPECT_EQ(query_int(db, "SELECT nested(?1) + 1", {cell_int(5)}), 6);
}

TEST(KeptStatements, FailedAndInterruptedRunsLeaveNothingBehind) {
  doskel::testing::TempDir dir;
  auto db = open_file(dir);
  const char* insert = "INSERT INTO t(a) VALUES (?1)";
  ASSERT_TRUE(execute_sql(db, insert, {cell_int(1)}));
  EXPECT_EQ(execute_sql(db, insert, {cell_int(1)}).error().message, "UNIQUE constraint failed: t.a");
  EXPECT_TRUE(execute_sql(db, insert, {cell_int(2)}));

  // A statement stopped after its first row holds no read snapshot: another
  // connection can still empty the write-ahead log.
  EXPECT_FALSE(execute_sql(db, "SELECT a FROM t"));
  auto other = open_file(dir);
  auto checkpoint = fetch_rows(other, "PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(checkpoint->front().front(), cell_int(0));

  // An interrupted statement runs again.
  const char* count_all = "SELECT count(*) FROM t WHERE stop_once()";
  bool stopped = false;
  auto stop_once = [](sqlite3_context* ctx, int, sqlite3_value**) {
    auto* flag = static_cast<std::pair<bool*, Connection*>*>(sqlite3_user_data(ctx));
    if (!*flag->first) {
      *flag->first = true;
      flag->second->interrupt_handle()->interrupt();
    }
    sqlite3_result_int(ctx, 1);
  };
  std::pair<bool*, Connection*> state{&stopped, &db};
  sqlite3_create_function_v2(db.raw(), "stop_once", 0, SQLITE_UTF8, &state, stop_once, nullptr, nullptr,
                             nullptr);
  EXPECT_EQ(query_int(db, count_all).error().message, "interrupted");
  EXPECT_EQ(query_int(db, count_all), 2);
}

TEST(KeptStatements, FollowSchemaChangesAndManyTexts) {
  doskel::testing::TempDir dir;
  auto db = open_file(dir);
  const char* all = "SELECT * FROM t";
  ASSERT_TRUE(execute_sql(db, "INSERT INTO t(a) VALUES (1)"));
  EXPECT_EQ(fetch_rows(db, all)->front().size(), 1u);
  ASSERT_TRUE(execute_batch(db, "ALTER TABLE t ADD COLUMN b DEFAULT 'x'"));
  EXPECT_EQ(fetch_rows(db, all)->front(), (StoreRow{cell_int(1), cell_text("x")}));
  ASSERT_TRUE(execute_batch(db, "DROP TABLE t"));
  EXPECT_EQ(fetch_rows(db, all).error().message, "no such table: t");
  ASSERT_TRUE(execute_batch(db, "CREATE TABLE t(c, d, e); INSERT INTO t VALUES (1, 2, 3)"));
  EXPECT_EQ(fetch_rows(db, all)->front().size(), 3u);

  // Far more texts than are kept: each still answers its own result.
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < 300; ++k)
      ASSERT_EQ(query_int(db, "SELECT ?1 + " + std::to_string(k), {cell_int(round)}), k + round);
}

}  // namespace
}  // namespace doskel::store
