// Saving a refined app (its row and a new version) into a library that
// already holds 10,000 apps and 100,000 versions, against a bare SQLite
// insert of the same version row on the same connection. The counter
// "ratio" is the time per save over the time per bare insert.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/sha256.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

using doskel::store::SqliteStore;
using Clock = std::chrono::steady_clock;

std::string page(int changed) {
  std::string html = "<!doctype html>\n<html><head><title>Timer</title></head><body>\n";
  for (int i = 0; i < 300; ++i)
    html += i == 150 ? "<p id=\"count\">" + std::to_string(changed) + "</p>\n"
                     : "<div class=\"row\">row " + std::to_string(i) + " of the page</div>\n";
  return html + "</body></html>\n";
}

void fill(SqliteStore& store) {
  auto db = store.lock_connection();
  auto ok = doskel::store::execute_batch(*db, R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO apps(owner, prompt, prompt_norm, title, html, provider, model, created_at, updated_at, last_used_at)
SELECT '', 'make app ' || i, 'make app ' || i, 'App ' || i, '<p>app ' || i || '</p>', 'p', 'm', i, i, i FROM n;
WITH RECURSIVE v(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM v WHERE k < 10)
INSERT INTO app_versions(app_id, version, kind, request, prompt, title, html, html_bytes, sha256, lines_added,
  lines_removed, provider, model, created_at)
SELECT a.id, k, 'refined', 'step', a.prompt, a.title, a.html || k, 20, '', 1, 1, 'p', 'm', k FROM apps a, v;
COMMIT;
)SQL");
  if (!ok) throw std::runtime_error(ok.error().message);
}

void BM_SaveVersion(benchmark::State& state) {
  char dir_template[] = "/tmp/version-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  auto store = *SqliteStore::open((dir / "library.sqlite").string());
  fill(*store);
  // The bare inserts go to an app of their own so that their numbers never
  // meet the saved versions'.
  auto bare_app = *store->insert_app("make a timer", "Timer", page(0), "p", "m", "");

  sqlite3_stmt* bare = nullptr;
  {
    auto db = store->lock_connection();
    sqlite3_prepare_v2(
        db->raw(),
        "INSERT INTO app_versions(app_id, version, kind, request, prompt, title, html, html_bytes, "
        "sha256, lines_added, lines_removed, provider, model, restored_from, created_at) VALUES "
        "(?1, ?2, 'refined', 'step', 'make a timer', 'Timer', ?3, ?4, ?5, 1, 1, 'p', 'm', NULL, 1)",
        -1, &bare, nullptr);
  }

  Clock::duration saving{}, inserting{};
  int n = 0;
  double save_pages = 0, bare_pages = 0;
  std::int64_t bare_version = 1;
  // Pages the connection wrote since the last call.
  auto pages_written = [&] {
    auto db = store->lock_connection();
    int cur = 0, high = 0;
    sqlite3_db_status(db->raw(), SQLITE_DBSTATUS_CACHE_WRITE, &cur, &high, 1);
    return cur;
  };
  for (auto _ : state) {
    ++n;
    std::string html = page(n);
    pages_written();
    auto t0 = Clock::now();
    // Each save refines another of the library's apps, as a person's saves
    // spread over their apps.
    auto saved = store->update_app(1 + n % 10000, "step", html, "p", "m");
    auto t1 = Clock::now();
    if (!saved) state.SkipWithError(saved.error().message.c_str());

    save_pages += pages_written();
    // The same row, bound and inserted on its own (digest included, as the
    // row needs one).
    Clock::time_point t2, t3;
    {
      auto db = store->lock_connection();
      t2 = Clock::now();
      sqlite3_bind_int64(bare, 1, bare_app);
      sqlite3_bind_int64(bare, 2, ++bare_version);
      sqlite3_bind_text(bare, 3, html.data(), static_cast<int>(html.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(bare, 4, static_cast<sqlite3_int64>(html.size()));
      auto digest = doskel::sha256_hex(html);
      sqlite3_bind_text(bare, 5, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(bare) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db->raw()));
      sqlite3_reset(bare);
      t3 = Clock::now();
    }
    bare_pages += pages_written();
    saving += t1 - t0;
    inserting += t3 - t2;
  }
  sqlite3_finalize(bare);
  store.reset();
  std::filesystem::remove_all(dir);

  auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["save_us"] = us(saving);
  state.counters["bare_insert_us"] = us(inserting);
  state.counters["save_pages"] = save_pages / n;
  state.counters["bare_insert_pages"] = bare_pages / n;
  state.counters["ratio"] = us(saving) / us(inserting);
}

BENCHMARK(BM_SaveVersion)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
