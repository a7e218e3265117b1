// A 60 KB explanation arriving in 4,000 pieces through emit_explain_text
// with privacy on (each event reveals and carries the whole text so far),
// against serialising each accumulated text alone as a JSON string. The
// counter "ratio" is the first time over the second, both measured in the
// same run; the views' sink only takes the text's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/events/events.hpp"
#include "app/library/ask_about_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void BM_ExplainStream(benchmark::State& state) {
  constexpr std::size_t kPieces = 4000;
  constexpr std::size_t kBytes = 60'000;
  // Prose with a placeholder now and then, a line feed and quotes to escape.
  const std::string prose =
      "The `total` adds each row; [PERSON_1] sees it in \"Lines 12-40\".\nIt keeps going on. ";
  std::string whole;
  while (whole.size() < kBytes) whole += prose;
  whole.resize(kBytes);
  std::vector<std::string> pieces;
  const std::size_t step = kBytes / kPieces;
  for (std::size_t at = 0; at < kBytes; at += step) pieces.push_back(whole.substr(at, step));

  doskel::app::ModelPrivacy privacy;
  privacy.reveal = [](std::string_view text) {
    return replace_all(std::string(text), "[PERSON_1]", "Alice");
  };
  std::size_t sent = 0;
  doskel::app::event_hub().set_view_sink(
      [&sent](const std::string&, const std::string& payload) { sent += payload.size(); });

  Clock::duration streamed{}, alone{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    doskel::app::ExplainStream stream{&privacy, true, "3f2a9c4e-stream", {}};
    for (const auto& piece : pieces) doskel::app::emit_explain_text(stream, piece);
    auto t1 = Clock::now();
    std::string accumulated;
    for (const auto& piece : pieces) {
      accumulated += piece;
      benchmark::DoNotOptimize(nlohmann::json(accumulated).dump());
    }
    auto t2 = Clock::now();
    streamed += t1 - t0;
    alone += t2 - t1;
  }
  doskel::app::event_hub().set_view_sink(nullptr);
  benchmark::DoNotOptimize(sent);
  state.counters["ratio"] =
      std::chrono::duration<double>(streamed).count() / std::chrono::duration<double>(alone).count();
}
BENCHMARK(BM_ExplainStream)->Unit(benchmark::kMillisecond);

}  // namespace
