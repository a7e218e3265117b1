// A render_openui input of 50 KB and of 250 KB streamed in 40-byte pieces
// through handle_stream_delta, with the preview clock held still so one
// preview goes out and the rest is the turn thread's reading of each piece.
// "ratio_250_to_50" is the 250 KB stream's time over the 50 KB stream's
// (goal: 5 or less, i.e. linear); "full_rescan_ratio" is the same for
// reading every piece's whole input afresh, as the preview used to.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/agent/turn/stream_delta.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "bench_turn.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using doskel::core::llm::StreamEvent;

std::string openui_input(std::size_t bytes) {
  std::string input = R"({"title": "Inventory", "code": ")";
  for (int n = 0; input.size() < bytes; ++n)
    input += "row" + std::to_string(n) + R"( = Row([Text(\"item )" + std::to_string(n) +
             R"(\"), Button(\"Remove\")])\n)";
  return input + R"("})";
}

double stream_ms(const std::string& input) {
  doskel::bench::BenchTurn bench(7);
  doskel::app::TurnState& turn = bench.turn;
  const auto frozen = Clock::now();
  turn.stream.now = [frozen] { return frozen; };
  const auto t0 = Clock::now();
  for (std::size_t end = 40; end < input.size() + 40; end += 40)
    doskel::app::handle_stream_delta(
        turn, StreamEvent{StreamEvent::Kind::ToolInput,
                          {},
                          "render_openui",
                          std::string_view(input).substr(0, std::min(end, input.size()))});
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double rescan_ms(const std::string& input) {
  const auto t0 = Clock::now();
  for (std::size_t end = 40; end < input.size() + 40; end += 40)
    benchmark::DoNotOptimize(
        doskel::app::scan_partial_openui(std::string_view(input).substr(0, std::min(end, input.size()))));
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_OpenUiPreviewAsTheInputGrows(benchmark::State& state) {
  const std::string small = openui_input(50 * 1024);
  const std::string large = openui_input(250 * 1024);
  double small_ms = 0, large_ms = 0, small_rescan = 0, large_rescan = 0;
  for (auto _ : state) {
    small_ms += stream_ms(small);
    large_ms += stream_ms(large);
    small_rescan += rescan_ms(small);
    large_rescan += rescan_ms(large);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_50k"] = small_ms / n;
  state.counters["ms_250k"] = large_ms / n;
  state.counters["ratio_250_to_50"] = large_ms / small_ms;
  state.counters["full_rescan_ms_250k"] = large_rescan / n;
  state.counters["full_rescan_ratio"] = large_rescan / small_rescan;
}
BENCHMARK(BM_OpenUiPreviewAsTheInputGrows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
