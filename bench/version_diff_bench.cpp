// Comparing two versions of an app as the versions panel asks for it (the
// library's diff and its JSON answer, written as the command writes it) at 200 KB, 2 MB and 20 MB, where one
// line in a hundred differs, against only reading both versions' pages
// with Store::app_source. The counter "ratio" is the time per comparison
// over the time per pair of reads; it should stay about the same as the
// pages grow (the comparison grows about linearly).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "store/sqlite/sqlite_store.hpp"
#include "store/store/records/record_text.hpp"

namespace {

using doskel::store::SqliteStore;
using Clock = std::chrono::steady_clock;

// About `bytes` of 100-byte lines; with `changed`, every hundredth line reads differently.
std::string page(std::size_t bytes, bool changed) {
  std::string html = "<!doctype html>\n<html><body>\n";
  const std::size_t lines = bytes / 100;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line = "<div class=\"row\" data-n=\"" + std::to_string(i) + "\">" +
                       std::string(changed && i % 100 == 50 ? "changed" : "a plain") + " line of the page";
    line.resize(99, '.');
    html += line + "\n";
  }
  return html + "</body></html>\n";
}

void BM_VersionDiff(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  char dir_template[] = "/tmp/version-diff-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  auto store = *SqliteStore::open((dir / "library.sqlite").string());
  const auto app = *store->insert_app("a long page", "Long page", page(bytes, false), "p", "m", "");
  (void)store->update_app(app, "change one line in a hundred", page(bytes, true), "p", "m");
  const auto newest = store->version_row(app, 2).value_or(0);

  // One untimed round first, so that every size is timed with the memory a
  // second comparison finds (the largest size runs only once otherwise).
  {
    auto diff = store->version_diff(app, newest);
    benchmark::DoNotOptimize(doskel::store::write_json_text(**diff).size());
    benchmark::DoNotOptimize((*store->app_source(app, 1))->html.size() +
                             (*store->app_source(app, 2))->html.size());
  }
  Clock::duration diffing{}, reading{};
  std::size_t lines = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto diff = store->version_diff(app, newest);
    const std::string answer = doskel::store::write_json_text(**diff);
    auto t1 = Clock::now();
    auto first = store->app_source(app, 1);
    auto second = store->app_source(app, 2);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(answer.size() + (*first)->html.size() + (*second)->html.size());
    lines = (*diff)->lines.size();
    diffing += t1 - t0;
    reading += t2 - t1;
  }
  state.counters["ratio"] = std::chrono::duration<double>(diffing) / std::chrono::duration<double>(reading);
  state.counters["diff_ms"] =
      std::chrono::duration<double, std::milli>(diffing).count() / static_cast<double>(state.iterations());
  state.counters["read_ms"] =
      std::chrono::duration<double, std::milli>(reading).count() / static_cast<double>(state.iterations());
  state.counters["lines"] = static_cast<double>(lines);
  state.SetLabel("goal: ratio <= 3");
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_VersionDiff)
    ->Arg(200 * 1000)
    ->Arg(2 * 1000 * 1000)
    ->Arg(20 * 1000 * 1000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
