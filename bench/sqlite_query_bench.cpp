// A query of 10,000 rows through the SQLite connector's tool task (open,
// guard, prepare, rows into JSON objects under the limit and the size cap,
// close) against a plain sqlite3_step loop over the same rows that opens
// the file and reads every cell. The goal is within three times.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/connectors/sqlite/sqlite_tool_task.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kRows = 10'000;
constexpr const char* kQuery = "SELECT id, name, city, amount, price FROM orders";

const fs::path& bench_database() {
  static const fs::path path = [] {
    const fs::path file =
        fs::temp_directory_path() / ("doskel-sqlite-bench-" + std::to_string(::getpid()) + ".db");
    fs::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(
        db,
        "CREATE TABLE orders(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount INTEGER, price REAL);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10000) "
        "INSERT INTO orders SELECT i, 'customer ' || (i * 7919 % 100000), "
        "CASE i % 3 WHEN 0 THEN 'Lisbon' WHEN 1 THEN 'Quebec' ELSE 'Berlin' END, i * 13 % 10000, "
        "(i * 31 % 100000) / 100.0 FROM c",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::atexit([] {
      fs::remove(fs::temp_directory_path() / ("doskel-sqlite-bench-" + std::to_string(::getpid()) + ".db"));
    });
    return file;
  }();
  return path;
}

using Clock = std::chrono::steady_clock;

// The answer is let go inside the timed part: its caller lets it go too.
bool tool_task_query(const fs::path& file) {
  using namespace doskel::core::connectors;
  auto answer = sqlite_tool_task(SqliteTaskInput{.files = {.files = {file}},
                                                 .tool = "sqlite_query",
                                                 .args = {{"sql", kQuery}, {"limit", kRows}},
                                                 .privacy_on = false});
  return answer && (*answer)["row_count"] == kRows;
}

bool plain_step_loop(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr);
  std::size_t seen = 0;
  int rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    seen += static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
    seen += static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 2));
    seen += static_cast<std::size_t>(sqlite3_column_int64(statement, 3));
    benchmark::DoNotOptimize(sqlite3_column_double(statement, 4));
    ++rows;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  benchmark::DoNotOptimize(seen);
  return rows == kRows;
}

// Each iteration runs both, so a load that comes and goes on the machine
// falls on both sides alike. The counter "ratio" is the tool task's time
// over the plain loop's.
void BM_SqliteToolTaskAgainstPlainStepLoop(benchmark::State& state) {
  const fs::path& file = bench_database();
  Clock::duration in_task{}, in_plain{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool task_read = tool_task_query(file);
    const auto t1 = Clock::now();
    const bool plain_read = plain_step_loop(file);
    const auto t2 = Clock::now();
    if (!task_read) state.SkipWithError("the query failed");
    if (!plain_read) state.SkipWithError("the loop read the wrong number of rows");
    in_task += t1 - t0;
    in_plain += t2 - t1;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / double(state.iterations());
  };
  state.counters["task_ms"] = ms(in_task);
  state.counters["plain_ms"] = ms(in_plain);
  state.counters["ratio"] = ms(in_task) / ms(in_plain);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_SqliteToolTaskAgainstPlainStepLoop)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
