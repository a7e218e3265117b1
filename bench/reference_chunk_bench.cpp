// Reading a 10 MB saved page made mostly of base64 pictures the way the
// model is shown it (base64 runs left out, the first piece of characters)
// against counting the page's characters in one pass. The "ratio" counter is
// the first over the second; the aim is 3 or less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/reference/reference_page.hpp"

namespace {

const std::string& page() {
  static const std::string made = [] {
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string html = "<!doctype html><html><head><title>Gallery</title></head><body>\n";
    std::size_t seed = 12345;
    for (int picture = 0; html.size() < 10u * 1024 * 1024; ++picture) {
      html += "<figure><figcaption>Bild Nr. " + std::to_string(picture) +
              " – Sommerfest, Straße am Fluß</figcaption><img alt=\"photo\" src=\"data:image/jpeg;base64,";
      for (int i = 0; i < 120'000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        html += alphabet[(seed >> 33) % 64];
      }
      html += "==\"></figure>\n";
    }
    return html + "</body></html>\n";
  }();
  return made;
}

std::size_t count_chars(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

void BM_ReferenceChunkAgainstCountingCharacters(benchmark::State& state) {
  const std::string& html = page();
  double chunk_seconds = 0, count_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(doskel::core::page_reference_chunk(1, html, 0));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(count_chars(html));
    const auto t2 = std::chrono::steady_clock::now();
    chunk_seconds += std::chrono::duration<double>(t1 - t0).count();
    count_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = chunk_seconds / count_seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ReferenceChunkAgainstCountingCharacters)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace
