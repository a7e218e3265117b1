// Unpacking a dropped ZIP into the stored files against plain libzip
// extraction of the same archive into memory: what checking, hashing and
// storing every file adds to decompressing it. Two shapes: many small files
// and a few large ones.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/library/intake/zip_unpack.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Text files that differ from one another, deflated as a dropped archive is.
std::string make_archive(int files, std::size_t bytes_each) {
  std::mt19937 random(7);
  std::vector<std::string> contents;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  contents.reserve(std::size_t(files));
  for (int i = 0; i < files; ++i) {
    std::string text;
    text.reserve(bytes_each);
    while (text.size() < bytes_each) text += "word" + std::to_string(random() % 5000) + " ";
    text.resize(bytes_each);
    contents.push_back(std::move(text));
    const std::string name = "Photos/part" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".txt";
    zip_file_add(archive, name.c_str(),
                 zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0), 0);
  }
  zip_close(archive);
  zip_stat_t stat;
  zip_source_stat(target, &stat);
  std::string bytes(stat.size, '\0');
  zip_source_open(target);
  zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

std::size_t extract_all(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  std::size_t total = 0;
  char buffer[65536];
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
    std::string data;
    for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;)
      data.append(buffer, std::size_t(got));
    total += data.size();
    zip_fclose(file);
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return total;
}

void run(benchmark::State& state, int files, std::size_t bytes_each) {
  const std::string archive = make_archive(files, bytes_each);
  const fs::path dir = fs::temp_directory_path() / ("doskel-zip-bench-" + std::to_string(getpid()));
  Clock::duration in_drop{}, in_extract{};
  int round = 0;
  for (auto _ : state) {
    fs::create_directories(dir);
    auto store =
        doskel::store::SqliteStore::open((dir / ("library" + std::to_string(round++) + ".sqlite")).string());
    if (!store) {
      state.SkipWithError("the library could not be opened");
      break;
    }
    const auto t0 = Clock::now();
    auto report =
        doskel::app::unzip_into_folder(**store, std::nullopt, "Drop", archive, {.file_bytes = 26'214'400});
    const auto t1 = Clock::now();
    const std::size_t extracted = extract_all(archive);
    const auto t2 = Clock::now();
    if (!report || report->added != files) state.SkipWithError("the archive was not stored whole");
    benchmark::DoNotOptimize(extracted);
    in_drop += t1 - t0;
    in_extract += t2 - t1;
    store->reset();
    fs::remove_all(dir);
  }
  const double drop_ms =
      std::chrono::duration<double, std::milli>(in_drop).count() / double(state.iterations());
  const double extract_ms =
      std::chrono::duration<double, std::milli>(in_extract).count() / double(state.iterations());
  state.counters["drop_ms"] = drop_ms;
  state.counters["extract_ms"] = extract_ms;
  state.counters["ratio"] = drop_ms / extract_ms;
  state.SetLabel("goal: ratio <= 4");
}

void BM_ZipDropSmallFiles(benchmark::State& state) { run(state, 5000, 300); }
void BM_ZipDropLargeFiles(benchmark::State& state) { run(state, 200, 1'048'576); }
BENCHMARK(BM_ZipDropSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZipDropLargeFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
