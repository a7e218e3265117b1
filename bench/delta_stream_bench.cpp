// A long streamed reply from the provider to the views' "agent://delta"
// events: server-sent events, each event's JSON, the think filter, the
// turn's text handling and the event written for the views, against
// parsing the same data payloads with the JSON parser alone, both in one
// run. The "ratio" counter is the first over the second (goal: 1.3 or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/agent/turn/stream_delta.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "app/state/events/events.hpp"
#include "bench_turn.hpp"
#include "core/llm/chat_completions.hpp"
#include "core/llm/sse.hpp"

namespace {

using doskel::core::llm::ChatStreamState;
using doskel::core::llm::SseEvent;
using doskel::core::llm::StreamEvent;

struct Recording {
  std::vector<std::string> chunks;
  std::vector<std::string> payloads;
};

const Recording& recording() {
  static const Recording made = [] {
    Recording r;
    std::string body;
    const char* words[] = {"the ",  "quick ", "brown ", "fox ", "jumps ",
                           "over ", "a ",     "lazy ",  "dög ", "\n"};
    for (std::size_t i = 0; body.size() < 8u * 1024 * 1024; ++i) {
      const std::string payload =
          std::string(
              R"({"id":"chatcmpl-8f2","object":"chat.completion.chunk","created":1765000000,"model":"m",)") +
          R"("choices":[{"index":0,"delta":{"content":")" + words[i % 10] + R"("},"finish_reason":null}]})";
      r.payloads.push_back(payload);
      body += "data: " + payload + "\r\n\r\n";
    }
    for (std::size_t at = 0; at < body.size(); at += 16384) r.chunks.push_back(body.substr(at, 16384));
    return r;
  }();
  return made;
}

void BM_StreamToDeltaEventsAgainstJsonAlone(benchmark::State& state) {
  const auto& r = recording();
  std::size_t sent = 0;
  // The views' sink as the shell has one: it takes the event's text.
  doskel::app::event_hub().set_view_sink(
      [&](const std::string&, const std::string& text) { sent += text.size(); });
  double stream_seconds = 0, json_seconds = 0;
  doskel::bench::BenchTurn bench(3);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    doskel::app::TurnState turn(bench.context, bench.setup, bench.conversation);
    const doskel::core::llm::StreamConsumer consumer = [&](const StreamEvent& event) {
      doskel::app::handle_stream_delta(turn, event);
    };
    ChatStreamState stream;
    std::string pending;
    for (const auto& chunk : r.chunks)
      doskel::core::llm::sse_next_event(pending, chunk, [&](SseEvent& event) {
        const auto value = nlohmann::json::parse(event.data, nullptr, false);
        if (!value.is_discarded()) doskel::core::llm::handle_chat_event(value, stream, consumer);
      });
    benchmark::DoNotOptimize(doskel::core::llm::finish_chat_reply(stream));
    const auto t1 = std::chrono::steady_clock::now();
    for (const auto& payload : r.payloads)
      benchmark::DoNotOptimize(nlohmann::json::parse(payload, nullptr, false));
    const auto t2 = std::chrono::steady_clock::now();
    stream_seconds += std::chrono::duration<double>(t1 - t0).count();
    json_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  doskel::app::event_hub().set_view_sink(nullptr);
  state.counters["ratio"] = stream_seconds / json_seconds;
  state.counters["events"] = static_cast<double>(r.payloads.size());
  benchmark::DoNotOptimize(sent);
}
BENCHMARK(BM_StreamToDeltaEventsAgainstJsonAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
