// The library screen's search and paging at 100,000 apps, each measured in
// one run against the baseline it replaced:
// - search: the store's page for a search (its rows and its count) against
//   the same words tested by unicode_lower(title || ' ' || prompt) LIKE on
//   every live app, the statement the search used to be (goal: 50 ms or
//   less; the "ratio" counter is the first over the second);
// - deep pages: walking the whole library 50 apps at a time by each page's
//   "next", the last page against the first (goal: within 2x; OFFSET made
//   the last page read every app before it);
// - common words: searches for words found in most apps against the
//   trigram index's own lookup;
// - suggestions: what the message box reads for its suggestions, its
//   earlier requests and the saved apps picked for a typed text, against
//   its earlier requests with every app listed (goal: 20 ms and 50 KB or
//   less).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/sqlite/connection.hpp"
#include "store/sqlite/like_pattern.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/store/records/record_json.hpp"

namespace {

using namespace doskel;
using namespace doskel::store;
using Clock = std::chrono::steady_clock;

constexpr int kApps = 100'000;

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
  void exec(const std::string& sql) {
    auto db = store_->lock_connection();
    if (auto ok = execute_batch(db.db(), sql); !ok) throw std::runtime_error(ok.error().message);
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<SqliteStore> store_;
};

// Requests in the words people use, so a word is found in a few hundred
// apps rather than in all of them; one app in ten is downloaded.
void add_apps(BenchLibrary& lib, int count) {
  lib.exec(
      "CREATE TEMP TABLE words(n INTEGER PRIMARY KEY, w TEXT);"
      "INSERT INTO words(w) VALUES ('timer'),('budget'),('quiz'),('piano'),('weather'),('recipe'),"
      "('chess'),('calendar'),('drawing'),('flashcards'),('pomodoro'),('tracker'),('Café'),('Übersicht'),"
      "('notes'),('habit'),('workout'),('invoice'),('map'),('clock'),('snake'),('tetris'),('sudoku'),"
      "('metronome'),('converter'),('palette'),('journal'),('kanban'),('poll'),('countdown');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(count) +
      ") INSERT INTO apps(owner, prompt, prompt_norm, title, html, provider, created_at, updated_at, "
      "last_used_at, use_count) SELECT '', 'a ' || (SELECT w FROM words WHERE n = 1 + i % 30) || ' for the ' "
      "|| "
      "(SELECT w FROM words WHERE n = 1 + (i / 30) % 30) || ' number ' || i || ' \xE2\x86\x92 make it blue', "
      "'p', (SELECT w FROM words WHERE n = 1 + (i / 7) % 30) || ' ' || (i % 997), '<p></p>', "
      "CASE WHEN i % 10 = 0 THEN 'shared' ELSE 'anthropic' END, i, i, i, i % 7 FROM n;"
      "DROP TABLE words;");
}

// The count and the first page of 50 as the search used to read them.
std::size_t scan_search(BenchLibrary& lib, const std::string& q) {
  std::string condition = "owner = owner() AND deleted_at IS NULL";
  std::vector<CellValue> params;
  for (const auto& word : search_words(q)) {
    params.push_back(cell_text("%" + escape_like(word) + "%"));
    condition +=
        " AND unicode_lower(title || ' ' || prompt) LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'";
  }
  auto db = lib.store().lock_connection();
  auto count = query_int(db.db(), "SELECT count(*) FROM apps WHERE " + condition, params);
  auto rows =
      query_app_summaries(db.db(),
                          "SELECT id, title, prompt, use_count, created_at, last_used_at, language, "
                          "public, provider = 'shared', category, design_system, completed FROM apps "
                          "WHERE " +
                              condition +
                              " ORDER BY coalesce(provider = 'shared', 0), last_used_at DESC, id DESC "
                              "LIMIT 50",
                          params);
  if (!count || !rows) throw std::runtime_error("the scan failed");
  return static_cast<std::size_t>(*count) + rows->size();
}

void BM_SearchAgainstScanningEveryApp(benchmark::State& state) {
  BenchLibrary lib("search");
  add_apps(lib, kApps);
  // One word, two words, an accented word, a word inside others, and a
  // short word that the index cannot narrow.
  const std::vector<std::string> queries = {"metronome", "pomodoro CHESS", "café", "bersich", "kanban 42"};
  {
    // Lowers the added apps' text once, as the first search after adding them does.
    AppsQuery query;
    query.q = queries[0];
    if (!lib.store().apps_page(query)) state.SkipWithError("the first search failed");
  }
  Clock::duration searched{}, scanned{};
  std::int64_t rounds = 0;
  for (auto _ : state) {
    for (const auto& q : queries) {
      AppsQuery query;
      query.limit = 50;
      query.q = q;
      const auto t0 = Clock::now();
      auto page = lib.store().apps_page(query);
      const auto t1 = Clock::now();
      const std::size_t old_total = scan_search(lib, q);
      const auto t2 = Clock::now();
      if (!page || page->total + page->apps.size() != old_total)
        state.SkipWithError(("the search differs from the scan for " + q).c_str());
      searched += t1 - t0;
      scanned += t2 - t1;
    }
    ++rounds;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(rounds * std::ssize(queries));
  };
  state.counters["search_ms"] = ms(searched);
  state.counters["scan_ms"] = ms(scanned);
  state.counters["ratio"] = ms(searched) / ms(scanned);
  state.SetLabel("goal: search_ms <= 50");
}
BENCHMARK(BM_SearchAgainstScanningEveryApp)->Unit(benchmark::kMillisecond)->MinTime(2);

// Words found in most apps, at 100,000 apps that all read "a little tool
// number N, make it blue": each search's page of 50 with its count against
// reading every id the trigram index lists for "tool" (goal: 50 ms or less
// and within 3x of that lookup).
void BM_CommonWordsAgainstTheTrigramLookup(benchmark::State& state) {
  BenchLibrary lib("common");
  lib.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(kApps) +
           ") INSERT INTO apps(owner, prompt, prompt_norm, title, html, provider, created_at, updated_at, "
           "last_used_at, use_count) SELECT '', 'a little tool number ' || i || ' \xE2\x86\x92 make it "
           "blue', 'p', 'App ' || i, '<p></p>', CASE WHEN i % 10 = 0 THEN 'shared' ELSE 'anthropic' END, "
           "i, i, i, i % 7 FROM n");
  const std::vector<std::string> queries = {"blue 42", "tool", "42"};
  // The first search after the apps were added lowers their text once;
  // it is reported on its own and the rounds measure the searches after.
  const auto first = Clock::now();
  {
    AppsQuery query;
    query.limit = 50;
    query.q = queries[0];
    if (!lib.store().apps_page(query)) state.SkipWithError("the first search failed");
  }
  state.counters["first_search_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - first).count();
  std::vector<Clock::duration> searched(queries.size());
  Clock::duration looked_up{};
  std::int64_t rounds = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      AppsQuery query;
      query.limit = 50;
      query.q = queries[i];
      const auto t0 = Clock::now();
      auto page = lib.store().apps_page(query);
      searched[i] += Clock::now() - t0;
      if (!page || page->apps.size() != 50)
        state.SkipWithError(("the search failed for " + queries[i]).c_str());
    }
    const auto t0 = Clock::now();
    {
      auto db = lib.store().lock_connection();
      auto ids =
          fetch_rows(db.db(), "SELECT rowid FROM apps_trgm WHERE apps_trgm MATCH '\"too\" AND \"ool\"'");
      if (!ids || ids->size() != static_cast<std::size_t>(kApps)) state.SkipWithError("the lookup failed");
    }
    looked_up += Clock::now() - t0;
    ++rounds;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(rounds);
  };
  state.counters["lookup_ms"] = ms(looked_up);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    std::string name = queries[i];
    std::replace(name.begin(), name.end(), ' ', '_');
    state.counters["ms_" + name] = ms(searched[i]);
    state.counters["ratio_" + name] = ms(searched[i]) / ms(looked_up);
  }
  state.SetLabel("goal: every ms_* <= 50, every ratio_* <= 3");
}
BENCHMARK(BM_CommonWordsAgainstTheTrigramLookup)->Unit(benchmark::kMillisecond)->MinTime(2);

// The message box at 100,000 apps and 1,000 earlier requests: the old read
// listed every app with the requests after each request sent; the new one
// sends the requests, then the apps picked as the person types (a short
// text found in most titles, a word, a text found in none).
void BM_SuggestionsAgainstListingEveryApp(benchmark::State& state) {
  BenchLibrary lib("suggest");
  add_apps(lib, kApps);
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO prompts(owner, text, created_at) SELECT '', 'a clock for the kitchen number ' || i, i "
      "FROM n");
  const std::vector<std::string> typed = {"ti", "metronome", "nothing like it"};
  {
    // The first read after the apps were added lowers their text once.
    if (!lib.store().suggest_apps("ti", 5)) state.SkipWithError("the first pick failed");
  }
  Clock::duration listed{}, picked{};
  std::vector<Clock::duration> picks(typed.size() + 1);
  std::size_t listed_bytes = 0, picked_bytes = 0;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      auto prompts = lib.store().recent_prompts(500);
      auto apps = lib.store().app_briefs(1'000'000);
      if (!prompts || !apps) state.SkipWithError("the listing failed");
      ojson all = ojson::array();
      for (const auto& app : *apps) all.push_back(write_record(app));
      listed_bytes = ojson{{"prompts", *prompts}, {"apps", std::move(all)}}.dump().size();
    }
    const auto t1 = Clock::now();
    {
      auto prompts = lib.store().recent_prompts(500);
      if (!prompts) state.SkipWithError("the requests failed");
      std::size_t bytes = ojson{{"prompts", *prompts}}.dump().size();
      picks[0] += Clock::now() - t1;
      for (std::size_t i = 0; i < typed.size(); ++i) {
        const auto t = Clock::now();
        auto apps = lib.store().suggest_apps(typed[i], 5);
        picks[i + 1] += Clock::now() - t;
        if (!apps) state.SkipWithError("the pick failed");
        ojson some = ojson::array();
        for (const auto& app : *apps) some.push_back(write_record(app));
        bytes += some.dump().size();
      }
      picked_bytes = bytes;
    }
    const auto t2 = Clock::now();
    listed += t1 - t0;
    picked += t2 - t1;
    ++rounds;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(rounds);
  };
  state.counters["listing_ms"] = ms(listed);
  state.counters["listing_kb"] = static_cast<double>(listed_bytes) / 1024.0;
  // The requests and all three picks together.
  state.counters["suggest_ms"] = ms(picked);
  state.counters["suggest_kb"] = static_cast<double>(picked_bytes) / 1024.0;
  state.counters["ratio"] = ms(picked) / ms(listed);
  state.counters["requests_ms"] = ms(picks[0]);
  for (std::size_t i = 0; i < typed.size(); ++i) {
    std::string name = typed[i];
    std::replace(name.begin(), name.end(), ' ', '_');
    state.counters["pick_ms_" + name] = ms(picks[i + 1]);
  }
  state.SetLabel("goal: suggest_ms <= 20, suggest_kb <= 50");
}
BENCHMARK(BM_SuggestionsAgainstListingEveryApp)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_LastPageAgainstFirstPage(benchmark::State& state) {
  BenchLibrary lib("pages");
  add_apps(lib, kApps);
  Clock::duration first{}, last{};
  std::int64_t walks = 0;
  for (auto _ : state) {
    AppsQuery query;
    query.limit = 50;
    Clock::duration previous{};
    for (bool first_page = true;; first_page = false) {
      const auto t0 = Clock::now();
      auto page = lib.store().apps_page(query);
      previous = Clock::now() - t0;
      if (!page) {
        state.SkipWithError("a page failed");
        return;
      }
      if (first_page) first += previous;
      if (!page->next) break;
      query.offset = *page->next;
    }
    last += previous;
    ++walks;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(walks);
  };
  state.counters["first_page_ms"] = ms(first);
  state.counters["last_page_ms"] = ms(last);
  state.counters["ratio"] = ms(last) / ms(first);
  state.SetLabel("goal: ratio <= 2");
}
BENCHMARK(BM_LastPageAgainstFirstPage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
