// Merging a library file that holds about 1 GB of stored files into an
// empty library: the time it takes and the process's peak memory while it
// runs, which must stay far below the size of the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/sqlite/connection.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

namespace fs = std::filesystem;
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

}  // namespace
