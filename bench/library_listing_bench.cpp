// The library's listing, ranking and usage report on large libraries. Each
// benchmark measures in one run; the page benchmark reports the ratio of the
// store's page to the same statements issued straight through SQLite (goal:
// within 1.5x), and the growth benchmark the cost of one page at 1,000,
// 10,000 and 100,000 apps against the 1,000-app library as its baseline
// (goal: 100,000 within 2x). The depth benchmark walks every page of the
// same libraries and sets the second, middle and last page against the
// first.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/sqlite/app_page_query.hpp"
#include "store/sqlite/connection.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

using namespace doskel;
using namespace doskel::store;
using Clock = std::chrono::steady_clock;

class BenchLibrary {
 public:
  explicit BenchLibrary(const std::string& name) {
    dir_ = std::filesystem::temp_directory_path() / ("doskel-bench-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::create_directories(dir_);
    auto opened = SqliteStore::open((dir_ / "library.sqlite").string());
    if (!opened) throw std::runtime_error(opened.error().message);
    store_ = *opened;
  }
  ~BenchLibrary() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SqliteStore& store() { return *store_; }
  std::string file() const { return (dir_ / "library.sqlite").string(); }
  void exec(const std::string& sql) {
    auto db = store_->lock_connection();
    if (auto ok = execute_batch(db.db(), sql); !ok) throw std::runtime_error(ok.error().message);
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<SqliteStore> store_;
};

void add_apps(BenchLibrary& lib, int count) {
  lib.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(count) +
           ") INSERT INTO apps(owner, prompt, prompt_norm, title, html, provider, created_at, updated_at, "
           "last_used_at, use_count) SELECT '', 'a little tool number ' || i || ' \xE2\x86\x92 make it "
           "blue', 'p', "
           "'App ' || i, '<p></p>', CASE WHEN i % 10 = 0 THEN 'shared' ELSE 'anthropic' END, i, i, i, i % 7 "
           "FROM n");
}

// The page of 50 the library screen first shows, as the store builds it and as
// SQLite answers the same statements without the store around them.
void BM_AppsPageAgainstDirectSqlite(benchmark::State& state) {
  BenchLibrary lib("page");
  add_apps(lib, 100'000);
  sqlite3* direct = nullptr;
  sqlite3_open_v2(lib.file().c_str(), &direct, SQLITE_OPEN_READONLY, nullptr);
  const char* statements[] = {
      "SELECT count(*) FROM apps WHERE owner = '' AND deleted_at IS NULL",
      "SELECT id, title, substr(prompt, 1, instr(prompt || ' \xE2\x86\x92 ', ' \xE2\x86\x92 ') - 1), "
      "use_count, "
      "created_at, last_used_at, language, public, provider = 'shared', category, design_system, completed "
      "FROM apps WHERE owner = '' AND deleted_at IS NULL ORDER BY coalesce(provider = 'shared', 0), "
      "last_used_at DESC, id DESC LIMIT 50 OFFSET 0"};
  AppsQuery query;
  query.limit = 50;
  Clock::duration in_store{}, in_sqlite{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto page = lib.store().apps_page(query);
    auto t1 = Clock::now();
    if (!page || page->apps.size() != 50) state.SkipWithError("the store's page failed");
    std::size_t rows = 0;
    for (const char* sql : statements) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(direct, sql, -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
          if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
            benchmark::DoNotOptimize(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))));
          else
            benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
        }
      }
      sqlite3_finalize(stmt);
    }
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(rows);
    in_store += t1 - t0;
    in_sqlite += t2 - t1;
  }
  sqlite3_close(direct);
  const double store_ms = std::chrono::duration<double, std::milli>(in_store).count() / state.iterations();
  const double sqlite_ms = std::chrono::duration<double, std::milli>(in_sqlite).count() / state.iterations();
  state.counters["store_ms"] = store_ms;
  state.counters["sqlite_ms"] = sqlite_ms;
  state.counters["ratio"] = store_ms / sqlite_ms;
  state.SetLabel("goal: ratio <= 1.5");
}
BENCHMARK(BM_AppsPageAgainstDirectSqlite)->Unit(benchmark::kMillisecond);

// The first page of 50 in each of the screen's orders, on three libraries
// that differ only in size, measured in turn within each iteration. The
// page's rows come from an index in their order, so only the count of the
// live apps grows with the library.
void BM_AppsPageAsTheLibraryGrows(benchmark::State& state) {
  constexpr int kSizes[] = {1'000, 10'000, 100'000};
  std::vector<std::unique_ptr<BenchLibrary>> libraries;
  for (int size : kSizes) {
    libraries.push_back(std::make_unique<BenchLibrary>("grow-" + std::to_string(size)));
    add_apps(*libraries.back(), size);
  }
  const char* sorts[] = {"", "newest", "used", "name"};
  Clock::duration spent[std::size(kSizes)]{};
  Clock::duration rows_spent[std::size(kSizes)]{};
  std::int64_t pages = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
      for (const char* sort : sorts) {
        AppsQuery query;
        query.limit = 50;
        query.sort = sort;
        const auto t0 = Clock::now();
        auto page = libraries[i]->store().apps_page(query);
        const auto t1 = Clock::now();
        if (!page || page->apps.size() != 50 || page->all != static_cast<std::uint64_t>(kSizes[i]))
          state.SkipWithError("the store's page failed");
        spent[i] += t1 - t0;
        benchmark::DoNotOptimize(page);
      }
      // The rows alone, as the page reads them, without the count.
      AppsQuery query;
      query.limit = 50;
      const auto statements = doskel::store::app_page_statements(query, 1000);
      auto db = libraries[i]->store().lock_connection();
      const auto t0 = Clock::now();
      auto rows = query_app_summaries(db.db(), statements.rows, statements.params);
      rows_spent[i] += Clock::now() - t0;
      if (!rows || rows->size() != 50) state.SkipWithError("the page's rows failed");
    }
    ++pages;
  }
  const auto per_page = [&](Clock::duration d, std::int64_t n) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(n);
  };
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const std::string size = std::to_string(kSizes[i]);
    state.counters["page_ms_" + size] = per_page(spent[i], pages * std::ssize(sorts));
    state.counters["rows_ms_" + size] = per_page(rows_spent[i], pages);
  }
  state.counters["ratio_100000_to_1000"] = per_page(spent[2], 1) / per_page(spent[0], 1);
  state.counters["rows_ratio_100000_to_1000"] = per_page(rows_spent[2], 1) / per_page(rows_spent[0], 1);
  state.SetLabel("goal: ratio_100000_to_1000 <= 2");
}
BENCHMARK(BM_AppsPageAsTheLibraryGrows)->Unit(benchmark::kMillisecond);

// Scrolling the whole library 50 apps at a time by each page's "next", at
// 1,000, 10,000 and 100,000 apps: the second page, the middle one and the
// last one against the first page of the same walk (goal: within 2x at
// every depth), and the whole walk per page against the first page (the
// walk grows linearly when that stays near 1).
void BM_PageDepthAsTheLibraryGrows(benchmark::State& state) {
  constexpr int kSizes[] = {1'000, 10'000, 100'000};
  std::vector<std::unique_ptr<BenchLibrary>> libraries;
  for (int size : kSizes) {
    libraries.push_back(std::make_unique<BenchLibrary>("depth-" + std::to_string(size)));
    add_apps(*libraries.back(), size);
  }
  struct Walked {
    Clock::duration first{}, second{}, middle{}, last{}, all{};
    std::int64_t pages = 0;
  };
  Walked walked[std::size(kSizes)];
  // One untimed first page each, so that the first timed page does not
  // also pay for preparing the statements.
  for (auto& library : libraries) {
    AppsQuery query;
    query.limit = 50;
    benchmark::DoNotOptimize(library->store().apps_page(query));
  }
  std::int64_t walks = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
      AppsQuery query;
      query.limit = 50;
      const std::int64_t middle = kSizes[i] / 50 / 2;
      Clock::duration previous{};
      for (std::int64_t n = 0;; ++n) {
        const auto t0 = Clock::now();
        auto page = libraries[i]->store().apps_page(query);
        previous = Clock::now() - t0;
        if (!page || page->apps.empty()) {
          state.SkipWithError("a page failed");
          return;
        }
        if (n == 0) walked[i].first += previous;
        if (n == 1) walked[i].second += previous;
        if (n == middle) walked[i].middle += previous;
        walked[i].all += previous;
        ++walked[i].pages;
        if (!page->next) break;
        query.offset = *page->next;
      }
      walked[i].last += previous;
    }
    ++walks;
  }
  const auto ms = [](Clock::duration d, std::int64_t n) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(n);
  };
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const std::string size = std::to_string(kSizes[i]);
    const Walked& w = walked[i];
    const double first = ms(w.first, walks);
    state.counters["first_ms_" + size] = first;
    state.counters["second_ms_" + size] = ms(w.second, walks);
    state.counters["middle_ms_" + size] = ms(w.middle, walks);
    state.counters["last_ms_" + size] = ms(w.last, walks);
    state.counters["walk_ms_" + size] = ms(w.all, walks);
    state.counters["second_ratio_" + size] = ms(w.second, walks) / first;
    state.counters["middle_ratio_" + size] = ms(w.middle, walks) / first;
    state.counters["last_ratio_" + size] = ms(w.last, walks) / first;
    state.counters["walk_per_page_ratio_" + size] = ms(w.all, w.pages) / first;
  }
  state.SetLabel("goal: every *_ratio_* <= 2");
}
BENCHMARK(BM_PageDepthAsTheLibraryGrows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RankAgainst5000Apps(benchmark::State& state) {
  BenchLibrary lib("rank");
  add_apps(lib, 5'000);
  for (auto _ : state) {
    auto ranked = lib.store().rank("a blue tool to count numbers", 0.3f, 10);
    if (!ranked) state.SkipWithError("rank failed");
    benchmark::DoNotOptimize(ranked);
  }
}
BENCHMARK(BM_RankAgainst5000Apps)->Unit(benchmark::kMillisecond);

void BM_UsageReportOver50000Turns(benchmark::State& state) {
  BenchLibrary lib("stats");
  add_apps(lib, 100);
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
      "INSERT INTO turns(owner, provider, model, source, fresh, outcome, started_at, duration_ms, wait_ms, "
      "lookup_ms, first_token_ms, steps, tool_calls, renders, html_bytes, input_tokens, output_tokens, "
      "cache_read, "
      "cache_write, system_prompt, prompt_sections, prompt_misses, tools_unused, tools_granted, "
      "tool_requests) "
      "SELECT '', 'anthropic', 'model-' || (i % 4), CASE WHEN i % 9 = 0 THEN 'library' ELSE 'model' END, i % "
      "3 = 0, "
      "CASE WHEN i % 11 = 0 THEN 'error' ELSE 'ok' END, 1700000000 + 97 * i, 1000 + i % 5000, i % 300, 5, "
      "300, "
      "i % 6, i % 9, 1, 2000 + i, 1000, 400, 200, 100, 'builder-' || (i % 3), '[\"web\",\"files\"]', "
      "'[\"web\"]', "
      "'[\"draw\"]', '[\"maps\"]', "
      "'[{\"tool\":\"find_tools\",\"purpose\":\"a map of the area\",\"outcome\":\"granted\",\"ms\":40}]' "
      "FROM n");
  for (auto _ : state) {
    auto report = lib.store().stats();
    if (!report) state.SkipWithError("stats failed");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_UsageReportOver50000Turns)->Unit(benchmark::kMillisecond);

}  // namespace
