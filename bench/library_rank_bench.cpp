// Ranking the library's apps against a new request at 100,000 apps: rank()
// against fetching the candidates it scores (the 5,000 most recently used
// apps) straight from SQLite, both in one run. The "rank_ms" counter is
// held to 50 ms; "ratio" is rank over the fetch alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/sqlite/connection.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

using namespace doskel;
using namespace doskel::store;
using Clock = std::chrono::steady_clock;

// Fills a temporary library, then in each round times rank() for one fixed request and, right
// after it, a plain query for the 5,000 candidate rows. The two durations add up separately across
// rounds and become means at the end, so both sides see the same data and the same number of
// rounds. An error on either side, or an empty ranking, marks the run as failed.
void BM_RankAgainstFetchingCandidates(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("doskel-rank-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto opened = SqliteStore::open((dir / "library.sqlite").string());
  if (!opened) throw std::runtime_error(opened.error().message);
  auto store = *opened;
  {
    auto db = store->lock_connection();
    // The word after "count the" cycles with i % 5: app 7 gets 'coins', as 7 % 5 = 2. The 5,000
    // most recently used apps are 95,001 to 100,000, so 1,000 of them share "coins" with the
    // request ranked below.
    auto filled = execute_batch(
        db.db(),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO apps(owner, prompt, prompt_norm, title, html, provider, created_at, updated_at, "
        "last_used_at, use_count) SELECT '', 'a little tool number ' || i || ' to count the ' || "
        "CASE i % 5 WHEN 0 THEN 'birds' WHEN 1 THEN 'steps' WHEN 2 THEN 'coins' WHEN 3 THEN 'pages' "
        "ELSE 'votes' END || ' \xE2\x86\x92 make it blue', 'p', 'Counter ' || i, '<p></p>', 'anthropic', "
        "i, i, i, i % 7 FROM n");
    if (!filled) throw std::runtime_error(filled.error().message);
  }
  Clock::duration ranked_time{}, fetched_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto ranked = store->rank("a blue tool to count the coins in my jar", 0.3f, 10);
    const auto t1 = Clock::now();
    // Taken after t1, so any wait for the lock counts as fetch time. It is released when the round
    // ends, before the next rank().
    auto db = store->lock_connection();
    // NULL fills the ninth column, keeping the later columns in the positions query_app_summaries
    // is given elsewhere.
    auto fetched = query_app_summaries(
        db.db(),
        "SELECT id, title, prompt, use_count, created_at, last_used_at, language, public, NULL, category, "
        "design_system, completed FROM apps WHERE owner = owner() AND deleted_at IS NULL "
        "ORDER BY last_used_at DESC LIMIT 5000",
        {});
    const auto t2 = Clock::now();
    if (!ranked || ranked->empty() || !fetched) state.SkipWithError("rank failed");
    benchmark::DoNotOptimize(ranked);
    ranked_time += t1 - t0;
    fetched_time += t2 - t1;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["rank_ms"] = ms(ranked_time);
  state.counters["fetch_ms"] = ms(fetched_time);
  state.counters["ratio"] = ms(ranked_time) / ms(fetched_time);
  // Lets go of the store before the folder under it is deleted.
  store.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_RankAgainstFetchingCandidates)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
