// The debug recorder's memory as a conversation grows: each turn sends one
// request carrying the whole conversation so far (a prompt and an answer of
// 13 KB a turn, the size at which a page is written) and streams its answer
// back in 37-character chat-completion pieces. "ratio_200_to_10" is the
// heap the recorder holds after 200 turns over what it holds after 10
// (goal: 1.5 or less); "backlog_mib_200" is its JSON text after 200 turns.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "app/platform/debug/debug_recorder.hpp"

namespace {

using nlohmann::json;

constexpr std::size_t kAnswerBytes = 13 * 1024;
constexpr std::size_t kPieceBytes = 37;

std::string answer_text(int turn) {
  std::string text = "<!doctype html><title>Turn " + std::to_string(turn) + "</title>";
  while (text.size() < kAnswerBytes)
    text += "<div class=\"row\"><span>item</span><button>Remove</button></div>\n";
  return text;
}

// Small blocks and the large ones malloc maps on their own.
std::size_t heap_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Heap the recorder holds after `turns` turns, recorded with the debug
// window closed and requests not saved, and its backlog's JSON text.
struct Held {
  double heap = 0;
  double text = 0;
};

Held held_after(int turns) {
  const std::size_t before = heap_in_use();
  auto recorder = std::make_unique<doskel::app::DebugRecorder>(doskel::app::DebugRecorderHooks{});
  json body = {{"model", "m"}, {"stream", true}, {"messages", json::array()}};
  for (int turn = 0; turn < turns; ++turn) {
    body["messages"].push_back(
        {{"role", "user"}, {"content", "Make the page for turn " + std::to_string(turn)}});
    recorder->feed_emit("user", "Make the page for turn " + std::to_string(turn));
    const std::uint64_t id =
        recorder->debug_request("openai", "https://api.example/v1/chat/completions", "m", body);
    const std::string answer = answer_text(turn);
    for (std::size_t at = 0; at < answer.size(); at += kPieceBytes) {
      const json chunk = {{"id", "chatcmpl-1"},
                          {"object", "chat.completion.chunk"},
                          {"model", "m"},
                          {"choices", json::array({{{"index", 0},
                                                    {"delta", {{"content", answer.substr(at, kPieceBytes)}}},
                                                    {"finish_reason", nullptr}}})}};
      recorder->debug_sse(id, "", chunk.dump());
    }
    body["messages"].push_back({{"role", "assistant"}, {"content", answer}});
  }
  // The conversation is the caller's, not the recorder's.
  body = nullptr;
  return {static_cast<double>(heap_in_use() - before), static_cast<double>(recorder->backlog_bytes())};
}

void BM_DebugBacklogAsAConversationGrows(benchmark::State& state) {
  double small = 0, large = 0, text = 0;
  for (auto _ : state) {
    small += held_after(10).heap;
    const Held held = held_after(200);
    large += held.heap;
    text += held.text;
  }
  const double n = static_cast<double>(state.iterations());
  constexpr double mib = 1024.0 * 1024.0;
  state.counters["heap_mib_10"] = small / n / mib;
  state.counters["heap_mib_200"] = large / n / mib;
  state.counters["backlog_mib_200"] = text / n / mib;
  state.counters["ratio_200_to_10"] = large / small;
}
BENCHMARK(BM_DebugBacklogAsAConversationGrows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
