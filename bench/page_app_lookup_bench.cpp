// The app lookup of a site's page list: 64 page notes read from a library
// whose every note read waits 2 ms, as a read of a library on the account
// server does, spread over the lookup's threads, beside the same 64 reads
// made one after another. The counter "ratio" is the lookup's time over the
// reads in a row; the goal is at most a quarter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/publishing/site_pages.hpp"
#include "app/tests/support/forwarding_store.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 64;
constexpr auto kReadWait = std::chrono::milliseconds(2);

class RemoteLikeStore : public doskel::store::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  doskel::Result<std::optional<std::string>> meta_get(const std::string& key) override {
    std::this_thread::sleep_for(kReadWait);
    return inner->meta_get(key);
  }
};

void BM_PageAppLookup(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "page-lookup-XXXXXX").string();
  if (!mkdtemp(folder.data())) throw std::runtime_error("no folder for the library");
  auto opened = doskel::store::SqliteStore::open(folder + "/library.sqlite");
  if (!opened) throw std::runtime_error("could not open the library");
  std::vector<std::string> keys;
  for (int i = 0; i < kPages; ++i) {
    auto app = (*opened)->insert_app("make " + std::to_string(i), "App", "<p></p>", "bench", "", "");
    if (!app) throw std::runtime_error("could not fill the library");
    keys.push_back("published:page-" + std::to_string(i));
    (*opened)->meta_set(keys.back(), std::to_string(*app));
  }
  RemoteLikeStore library(*opened);

  Clock::duration in_row{}, looked_up{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& key : keys) benchmark::DoNotOptimize(library.meta_get(key));
    const auto t1 = Clock::now();
    const auto ids = doskel::app::publishing::page_app_lookup(library, keys);
    const auto t2 = Clock::now();
    for (const auto& id : ids)
      if (!id) throw std::runtime_error("a page lost its app");
    in_row += t1 - t0;
    looked_up += t2 - t1;
  }
  state.counters["ratio"] = std::chrono::duration<double>(looked_up) / std::chrono::duration<double>(in_row);
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_PageAppLookup)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
