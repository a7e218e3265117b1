// Merging a library file that holds about 1 GB of stored files into an
// empty library: the time it takes and the process's peak memory while it
// runs, which must stay far below the size of the file.
//
// Merging ordinary libraries of 1,000, 10,000 and 100,000 apps, requests
// and turns into a library that holds as many other rows and the first
// half of the file's: the time per row against the 1,000-row baseline
// measured in the same run, which stays near 1 when the merge grows
// linearly.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/sqlite/connection.hpp"
#include "base/error.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace doskel;
using namespace doskel::store;

constexpr std::int64_t kFileCount = 256;
constexpr std::size_t kFileSize = 4u << 20;  // 256 files of 4 MiB: 1 GiB

void check(const Result<void>& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message);
}

// A library file with kFileCount stored files of distinct pseudo-random
// bytes, written one file at a time.
void make_source(const fs::path& path) {
  auto db = Connection::open(path.string());
  if (!db) throw std::runtime_error(db.error().message);
  check(init_schema(*db), "schema");
  check(execute_batch(*db, "BEGIN"), "begin");
  std::vector<std::uint8_t> data(kFileSize);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::int64_t i = 0; i < kFileCount; ++i) {
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(data.data() + k, &state, 8);
    }
    auto id =
        insert_sql(*db,
                   "INSERT INTO vfiles(name, mime, size, sha256, created_at, updated_at) "
                   "VALUES (?1, 'application/octet-stream', ?2, ?3, 1, 1)",
                   {cell_text("file-" + std::to_string(i) + ".bin"),
                    cell_int(static_cast<std::int64_t>(kFileSize)), cell_text("sha-" + std::to_string(i))});
    if (!id) throw std::runtime_error(id.error().message);
    auto put = execute_sql(*db, "INSERT INTO vfile_data(file_id, data) VALUES (?1, ?2)",
                           {cell_int(*id), cell_blob(data)});
    if (!put) throw std::runtime_error(put.error().message);
  }
  check(execute_batch(*db, "COMMIT"), "commit");
  (void)fetch_rows(*db, "PRAGMA journal_mode = DELETE");
}

// The process's resident-memory high-water mark in bytes (VmHWM).
std::int64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

// Starts a new high-water mark from the current resident size.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_MergeLibraryOfOneGigabyte(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "doskel-merge-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  fs::path dir = pattern;
  fs::path source = dir / "other.sqlite";
  make_source(source);
  double file_bytes = static_cast<double>(fs::file_size(source));
  double peak = 0;
  double seconds = 0;

  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir / "library");
    auto store = SqliteStore::open((dir / "library" / "library.sqlite").string());
    if (!store) {
      state.SkipWithError(store.error().message.c_str());
      break;
    }
    reset_peak_resident();
    auto started = std::chrono::steady_clock::now();
    state.ResumeTiming();
    auto merged = (*store)->merge_library(source.string());
    state.PauseTiming();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    peak = static_cast<double>(peak_resident_bytes());
    if (!merged || (*merged)["files"] != kFileCount) {
      state.SkipWithError(merged ? merged->dump().c_str() : merged.error().message.c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = file_bytes;
  state.counters["merge_seconds"] = seconds;
  state.counters["peak_memory_bytes"] = peak;
  state.counters["peak_memory_per_file_byte"] = peak / file_bytes;
  fs::remove_all(dir);
}

BENCHMARK(BM_MergeLibraryOfOneGigabyte)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// `count` apps, each with a request and a turn, numbered from `first`; the
// turns of one app follow the previous one's within minutes.
void add_rows(Connection& db, std::int64_t first, std::int64_t count, const std::string& tag) {
  check(execute_batch(db, "BEGIN"), "begin");
  for (std::int64_t i = first; i < first + count; ++i) {
    std::string prompt = tag + " app number " + std::to_string(i);
    std::int64_t time = 1'600'000'000 + i * 60;
    auto app = insert_sql(db,
                          "INSERT INTO apps(prompt, prompt_norm, title, html, provider, model, created_at, "
                          "updated_at, last_used_at) VALUES (?1, ?1, ?2, ?3, 'anthropic', 'm', ?4, ?4, ?4)",
                          {cell_text(prompt), cell_text("App " + std::to_string(i)),
                           cell_text("<p>" + prompt + "</p>"), cell_int(time)});
    if (!app) throw std::runtime_error(app.error().message);
    auto request = insert_sql(db, "INSERT INTO prompts(text, app_id, created_at) VALUES (?1, ?2, ?3)",
                              {cell_text(prompt), cell_int(*app), cell_int(time)});
    if (!request) throw std::runtime_error(request.error().message);
    auto turn =
        execute_sql(db,
                    "INSERT INTO turns(prompt_id, app_id, source, fresh, outcome, started_at, "
                    "duration_ms, wait_ms, lookup_ms, steps, tool_calls, renders, html_bytes, "
                    "input_tokens, output_tokens, cache_read, cache_write) VALUES (?1, ?2, 'model', 1, "
                    "'ok', ?3, 900, 0, 5, 1, 0, 1, 40, 100, ?4, 0, 0)",
                    {cell_int(*request), cell_int(*app), cell_int(time), cell_int(i % 997)});
    if (!turn) throw std::runtime_error(turn.error().message);
  }
  check(execute_batch(db, "COMMIT"), "commit");
}

// Seconds to merge a file of `rows` rows of each kind into a library that
// holds `rows` rows of its own and the file's first half.
double merge_seconds(const fs::path& dir, std::int64_t rows) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path source = dir / "other.sqlite";
  {
    auto db = Connection::open(source.string());
    if (!db) throw std::runtime_error(db.error().message);
    check(init_schema(*db), "schema");
    add_rows(*db, 0, rows, "shared");
    (void)fetch_rows(*db, "PRAGMA journal_mode = DELETE");
  }
  auto store = SqliteStore::open((dir / "library" / "library.sqlite").string());
  if (!store) throw std::runtime_error(store.error().message);
  {
    auto db = (*store)->lock_connection();
    add_rows(db.db(), rows, rows, "own");
    add_rows(db.db(), 0, rows / 2, "shared");
  }
  auto started = std::chrono::steady_clock::now();
  auto merged = (*store)->merge_library(source.string());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!merged) throw std::runtime_error(merged.error().message);
  if ((*merged)["apps"] != rows - rows / 2 || (*merged)["turns"] != rows - rows / 2)
    throw std::runtime_error("unexpected merge: " + merged->dump());
  return seconds;
}

void BM_MergeOrdinaryLibraries(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  constexpr std::int64_t kBaselineRows = 1'000;
  std::string pattern = (fs::temp_directory_path() / "doskel-merge-rows-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  fs::path dir = pattern;
  double seconds = 0;
  double baseline = 0;
  try {
    for (auto _ : state) {
      // The first merge of the process also builds what every merge shares.
      (void)merge_seconds(dir / "baseline", kBaselineRows);
      baseline = merge_seconds(dir / "baseline", kBaselineRows);
      seconds = merge_seconds(dir / "measured", rows);
      state.SetIterationTime(seconds);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["merge_seconds"] = seconds;
  state.counters["baseline_1000_rows_seconds"] = baseline;
  state.counters["per_row_ratio_to_1000_rows"] =
      (seconds / static_cast<double>(rows)) / (baseline / static_cast<double>(kBaselineRows));
  state.SetLabel("goal: merge_seconds < 10 at 100,000 rows");
  fs::remove_all(dir);
}

BENCHMARK(BM_MergeOrdinaryLibraries)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

}  // namespace
