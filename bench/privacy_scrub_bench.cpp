// Scrubbing 1 MiB of text while the store knows 10,000 values, against one
// bare RE2::Set scan of the same text for the five detectors' patterns and
// the placeholder pattern. The "ratio" counter is the first over the second,
// both timed in this run.
#include <benchmark/benchmark.h>

#include <re2/set.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/privacy/detector_scan.hpp"
#include "core/privacy/detectors.hpp"
#include "core/privacy/known_value_automaton.hpp"
#include "core/privacy/placeholder_pattern.hpp"
#include "core/privacy/scrub.hpp"
#include "store/sealing/sealed_text.hpp"

namespace {

namespace privacy = doskel::core::privacy;

constexpr std::size_t kKnownValues = 10'000;
constexpr std::size_t kTextBytes = 1 << 20;

std::string known_value(std::size_t i) { return "Cliente " + std::to_string(100000 + i) + " Lda"; }

// As many as the addresses the first scrub finds.
constexpr std::size_t kLearnedValues = 300;
std::string learned_value(std::size_t i) { return "Fornecedor " + std::to_string(100000 + i) + " SA"; }

// Prose with a known value, an address and an amount every few lines.
std::string sample_text() {
  std::string text;
  for (std::size_t line = 0; text.size() < kTextBytes; ++line) {
    text += "The order for " + known_value((line * 7919) % kKnownValues) + " was shipped on time; ";
    if (line % 5 == 0) text += "write to person" + std::to_string(line % 300) + "@example.com about it; ";
    text += "total 1234.50 EUR, reference " + std::to_string(line) + ".\n";
  }
  text.resize(kTextBytes);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  return text;
}

void BM_ScrubAgainstBareSetScan(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("doskel-scrub-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  doskel::store::SealKey key;
  key.fill(9);
  const auto seal = [&key](std::string_view ad, std::string_view text) {
    return doskel::store::seal_secret(key, ad, text);
  };
  const auto unseal = [&key](std::string_view ad, std::string_view text) {
    return doskel::store::unseal_secret(key, ad, text);
  };
  const privacy::PrivacyAccess access{dir / "privacy.sqlite", seal, unseal};
  {
    auto slot = privacy::lock_privacy_store();
    auto store = privacy::privacy_open_in_slot(slot.slot(), access);
    if (!store) return state.SkipWithError(store.error().message.c_str());
    for (std::size_t i = 0; i < kKnownValues; ++i)
      privacy::privacy_make_placeholder(**store, privacy::PrivacyKind::Name, known_value(i));
    (void)privacy::privacy_save_tokens(**store);
  }
  const std::string text = sample_text();

  re2::RE2::Options options;
  options.set_log_errors(false);
  re2::RE2::Set set(options, re2::RE2::UNANCHORED);
  for (const auto& detector : privacy::privacy_detectors()) set.Add(detector.pattern->pattern(), nullptr);
  set.Add(privacy::placeholder_pattern().pattern(), nullptr);
  if (!set.Compile()) return state.SkipWithError("the set does not compile");

  // The known-value search alone, to tell its share from the detectors'.
  std::vector<std::string> values;
  for (std::size_t i = 0; i < kKnownValues; ++i) values.push_back(known_value(i));
  const privacy::KnownValueAutomaton automaton(values);
  const auto a0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(automaton.find_all(text));
  const double automaton_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
  // The detectors as scrubbing runs them: only where each can match.
  const auto d0 = std::chrono::steady_clock::now();
  const std::size_t detector_hits = privacy::detector_find_all(text).size();
  const double detector_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - d0).count();

  // The first scrub builds the automaton and makes the addresses'
  // placeholders, the second takes them in: as in an app that has scrubbed
  // before, the allocator has memory for a text this long, so it comes
  // after the other large buildings here. Then the store learns more
  // values, as it does between requests, so the first timed scrub takes
  // those in too; all the timed ones find the addresses known.
  for (int warm = 0; warm < 2; ++warm)
    if (auto first = privacy::privacy_scrub_text(access, text); !first)
      return state.SkipWithError(first.error().message.c_str());
  {
    auto slot = privacy::lock_privacy_store();
    auto store = privacy::privacy_open_in_slot(slot.slot(), access);
    if (!store) return state.SkipWithError(store.error().message.c_str());
    for (std::size_t i = 0; i < kLearnedValues; ++i)
      privacy::privacy_make_placeholder(**store, privacy::PrivacyKind::Name, learned_value(i));
    (void)privacy::privacy_save_tokens(**store);
  }

  double scrub_seconds = 0, set_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(privacy::privacy_scrub_text(access, text));
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<int> hits;
    benchmark::DoNotOptimize(set.Match(text, &hits));
    const auto t2 = std::chrono::steady_clock::now();
    scrub_seconds += std::chrono::duration<double>(t1 - t0).count();
    set_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = scrub_seconds / set_seconds;
  state.counters["scrub_ms"] = scrub_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["set_ms"] = set_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["automaton_ms"] = automaton_seconds * 1e3;
  state.counters["detectors_ms"] = detector_seconds * 1e3;
  state.counters["detector_matches"] = static_cast<double>(detector_hits);
  privacy::privacy_store_set_path(privacy::lock_privacy_store().slot(), {});
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ScrubAgainstBareSetScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
