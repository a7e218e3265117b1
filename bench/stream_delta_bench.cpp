// 20,000 small answer pieces through handle_stream_delta with privacy off,
// against handing the same pieces straight to the task's event sink. The
// counter "ratio" is the handler's time over the direct sends' time, both
// measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/agent/turn/stream_delta.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "app/state/events/task_events.hpp"
#include "bench_turn.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using doskel::core::llm::StreamEvent;

void BM_StreamDeltas(benchmark::State& state) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 20000; ++i) pieces.push_back("word" + std::to_string(i % 97) + " ");
  doskel::bench::BenchTurn bench(3);
  doskel::app::TurnState& turn = bench.turn;
  Clock::duration handled{}, direct{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& piece : pieces)
      doskel::app::handle_stream_delta(turn, StreamEvent{StreamEvent::Kind::Text, piece, {}, {}});
    auto t1 = Clock::now();
    for (const auto& piece : pieces)
      (void)doskel::app::emit_task_event(turn.task_id, "agent://delta", {{"text", piece}});
    auto t2 = Clock::now();
    handled += t1 - t0;
    direct += t2 - t1;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(handled).count() / std::chrono::duration<double>(direct).count();
}
BENCHMARK(BM_StreamDeltas)->Unit(benchmark::kMillisecond);

}  // namespace
