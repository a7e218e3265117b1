// Matching a six-word request against the coach's rules, in each of the
// seven languages, against reducing the same text to words alone. The
// "ratio" counter is the first over the second, both timed in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/coach/coach_data.hpp"
#include "core/coach/coach_match.hpp"
#include "core/coach/coach_words.hpp"

namespace {

// Both measurements use the same seven requests, which are first checked and then, in each
// iteration, matched in one timed pass and split into words in a second. The two totals grow
// across iterations and become counters after the loop, so the ratio compares equal numbers of
// calls.
struct Request {
  std::string language;
  std::string text;
};

const std::vector<Request>& requests() {
  static const std::vector<Request> all = {
      {"en", "please build me a pomodoro timer"},       {"de", "bitte baue mir eine schöne Eieruhr"},
      {"es", "hazme por favor un cronómetro sencillo"}, {"fr", "fais-moi vite un joli minuteur"},
      {"nl", "maak voor mij een simpele kookwekker"},   {"pt", "faz um cronómetro simples para mim"},
      {"pt-br", "faça um cronômetro simples pra mim"},
  };
  return all;
}

void BM_CoachSuggestAgainstWords(benchmark::State& state) {
  for (const auto& request : requests()) {
    // Checked before timing, so a request that no longer matches or has another word count cannot
    // skew the figures. The French text has five space-separated parts and passes only if
    // "fais-moi" counts as two words.
    if (doskel::core::coach_words(request.text).size() != 6 ||
        !doskel::core::coach_suggest(request.text, request.language)) {
      state.SkipWithError(("no six-word match for " + request.text).c_str());
      return;
    }
  }
  // With seven requests this makes 1,400 calls in each timed pass, long enough for the clock's own
  // cost to matter little.
  constexpr int kRounds = 200;
  double suggest_seconds = 0, words_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round)
      for (const auto& request : requests())
        benchmark::DoNotOptimize(doskel::core::coach_suggest(request.text, request.language));
    const auto t1 = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round)
      for (const auto& request : requests())
        benchmark::DoNotOptimize(doskel::core::coach_words(request.text));
    const auto t2 = std::chrono::steady_clock::now();
    suggest_seconds += std::chrono::duration<double>(t1 - t0).count();
    words_seconds += std::chrono::duration<double>(t2 - t1).count();
    // Only the matching pass counts towards the minimum time, so the benchmark runs longer than
    // that by the word passes.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = suggest_seconds / words_seconds;
  // Microseconds per call: 0.0028 s in one iteration, over 1,400 calls, gives 2.
  state.counters["match_us"] =
      suggest_seconds * 1e6 / (static_cast<double>(state.iterations()) * kRounds * requests().size());
  state.counters["words_us"] =
      words_seconds * 1e6 / (static_cast<double>(state.iterations()) * kRounds * requests().size());
}
BENCHMARK(BM_CoachSuggestAgainstWords)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
