#include "app/platform/debug/debug_recorder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "app/platform/debug/clarifier_log.hpp"
#include "base/sha256.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

struct Emitted {
  std::string label, event;
  json payload;
};

struct WindowLog {
  std::mutex lock;
  std::vector<Emitted> sent;
  WindowEmitter emitter() {
    return [this](std::string_view label, std::string_view event, const json& payload) {
      std::lock_guard guard(lock);
      sent.push_back({std::string(label), std::string(event), payload});
    };
  }
  std::vector<Emitted> to(std::string_view label) {
    std::vector<Emitted> out;
    for (auto& e : sent)
      if (e.label == label) out.push_back(e);
    return out;
  }
};

TEST(DebugRecorder, KeepsTheNewest5000EventsInOrderAndSendsEachToTheDebugWindow) {
  WindowLog windows;
  DebugRecorder recorder({windows.emitter(), {}, {}});
  for (int i = 0; i <= 5000; ++i) recorder.feed_emit("tools", json{{"i", i}});

  const json backlog = recorder.backlog();
  ASSERT_EQ(backlog.size(), 5000u);
  EXPECT_EQ(backlog.front()["seq"], 1);
  EXPECT_EQ(backlog.front()["data"]["i"], 1);
  EXPECT_EQ(backlog.back()["seq"], 5000);
  for (std::size_t i = 1; i < backlog.size(); ++i)
    ASSERT_EQ(backlog[i]["seq"], backlog[i - 1]["seq"].get<int>() + 1);
  // Keys in ascending order, as every free-form object of the recorder.
  EXPECT_TRUE(backlog.back().dump().starts_with(R"({"data":{"i":5000},"kind":"tools","seq":5000,"ts":)"));
  EXPECT_GT(backlog.back()["ts"].get<std::uint64_t>(), 1'600'000'000'000u);

  const auto to_debug = windows.to("debug");
  ASSERT_EQ(to_debug.size(), 5001u);
  EXPECT_EQ(to_debug.front().event, "debug://event");
  EXPECT_EQ(to_debug.front().payload["seq"], 0);
  EXPECT_TRUE(windows.to("main").empty());  // not peeking

  recorder.clear();
  EXPECT_EQ(recorder.backlog(), json::array());
  recorder.feed_emit("user", "x");
  EXPECT_EQ(recorder.backlog()[0]["seq"], 5001);  // the counter goes on after a clear
}

TEST(DebugRecorder, EventsRecordedFromManyThreadsStayInSeqOrderEverywhere) {
  WindowLog windows;
  DebugRecorder recorder({windows.emitter(), {}, {}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1500; ++i) recorder.feed_emit("sse", i);
    });
  for (auto& t : threads) t.join();
  const json backlog = recorder.backlog();
  ASSERT_EQ(backlog.size(), 5000u);
  EXPECT_EQ(backlog.front()["seq"], 1000);
  for (std::size_t i = 1; i < backlog.size(); ++i)
    ASSERT_EQ(backlog[i]["seq"], backlog[i - 1]["seq"].get<int>() + 1);
  const auto sent = windows.to("debug");
  ASSERT_EQ(sent.size(), 6000u);
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i].payload["seq"], i);
}

TEST(DebugRecorder, PeekAnswersTheCurrentTurnAndForwardsOnlyUserAndSseEvents) {
  WindowLog windows;
  DebugRecorder recorder({windows.emitter(), {}, {}});
  // No "user" event yet: every user and sse event of the backlog.
  recorder.feed_emit("tools", 1);
  recorder.feed_emit("sse", 2);
  recorder.feed_emit("context", 3);
  recorder.feed_emit("sse", 4);
  auto seqs = [](const json& events) {
    std::vector<int> out;
    for (const auto& e : events) out.push_back(e["seq"].get<int>());
    return out;
  };
  EXPECT_EQ(seqs(recorder.peek(true)), (std::vector<int>{1, 3}));

  // From the newest "user" event on.
  recorder.feed_emit("user", "first");   // 4
  recorder.feed_emit("sse", 5);          // 5
  recorder.feed_emit("user", "second");  // 6
  recorder.feed_emit("tools", 7);        // 7
  recorder.feed_emit("sse", 8);          // 8
  EXPECT_EQ(seqs(recorder.peek(true)), (std::vector<int>{6, 8}));

  // While peeking, user and sse events reach the main window, tools never.
  const auto peeked = windows.to("main");
  ASSERT_EQ(peeked.size(), 4u);
  for (const auto& e : peeked) {
    EXPECT_EQ(e.event, "debug://peek");
    EXPECT_NE(e.payload["kind"], "tools");
  }

  EXPECT_EQ(recorder.peek(false), json::array());
  recorder.feed_emit("user", "third");
  EXPECT_EQ(windows.to("main").size(), 4u);
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DebugRecorder, SavesEachRequestPrivatelyWithSecretsMaskedWhenAsked) {
  doskel::testing::TempDir home;
  DebugRecorder recorder({{}, [&] { return home.path(); }, [] { return true; }});
  const json body = {
      {"model", "m"},
      {"api_key", "sk-body-secret"},
      {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})},
      {"tools", json::array({{{"name", "login"},
                              {"input_schema", {{"properties", {{"password", {{"type", "string"}}}}}}}}})}};
  EXPECT_EQ(recorder.debug_request(
                "anthropic", "https://u:pw@api.example/v1/messages?key=sk-url-secret&beta=1", "m", body),
            1u);
  EXPECT_EQ(recorder.debug_request("openai", "https://api.example/v1/chat", "m", json::object()), 2u);

  const auto files = files_in(home / "requests");
  ASSERT_EQ(files.size(), 2u);
  const std::regex name(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.\d{3}_0001_anthropic\.json)");
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), name)) << files[0];
  EXPECT_TRUE(files[1].filename().string().ends_with("_0002_openai.json"));

  struct stat st {};
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = read_file(files[0]);
  EXPECT_EQ(text.find("sk-body-secret"), std::string::npos);
  EXPECT_EQ(text.find("sk-url-secret"), std::string::npos);
  EXPECT_EQ(text.find("u:pw"), std::string::npos);
  const json saved = json::parse(text);
  EXPECT_EQ(saved["url"], "https://********@api.example/v1/messages?key=********&beta=1");
  EXPECT_EQ(saved["body"]["api_key"], "********");
  EXPECT_EQ(saved["body"]["messages"], body["messages"]);
  EXPECT_EQ(saved["body"]["tools"], body["tools"]);  // a schema named "password" is no secret
  EXPECT_EQ(saved["id"], 1);
  EXPECT_EQ(text.substr(0, 12), "{\n  \"body\": ");  // indented by two spaces

  // The event keeps the request as it was sent.
  const json events = recorder.backlog();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "request");
  EXPECT_EQ(events[0]["data"]["body"], body);
  EXPECT_EQ(events[0]["data"]["wire"], "anthropic");
}

TEST(DebugRecorder, WithoutTheFlagOrWithAnUnwritableFolderRequestsAreStillRecorded) {
  doskel::testing::TempDir home;
  DebugRecorder quiet({{}, [&] { return home.path(); }, [] { return false; }});
  EXPECT_EQ(quiet.debug_request("openai", "u", "m", json::object()), 1u);
  EXPECT_FALSE(std::filesystem::exists(home / "requests"));
  EXPECT_EQ(quiet.backlog()[0]["kind"], "request");

  // "requests" is taken by a file: the save fails, recording goes on.
  std::ofstream(home / "requests") << "x";
  DebugRecorder blocked({{}, [&] { return home.path(); }, [] { return true; }});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(blocked.debug_request("openai", "u", "m", json::object()), 1u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("could not save request to " + (home / "requests").string() + "/")) << err;
  EXPECT_EQ(blocked.backlog().size(), 1u);

  blocked.debug_sse(1, "message_start", "{\"a\":1}");
  EXPECT_EQ(blocked.backlog()[1]["data"],
            (json{{"data", "{\"a\":1}"}, {"event", "message_start"}, {"id", 1}}));
}

TEST(DebugRecorder, ARequestKeepsItsWholeBodyOnlyWhileTheDebugWindowIsOpen) {
  WindowLog windows;
  DebugRecorder recorder({windows.emitter(), {}, [] { return false; }});
  const std::string long_text(5000, 'q');
  const json body = {{"model", "m"},
                     {"messages", json::array({{{"role", "user"}, {"content", "first"}},
                                               {{"role", "assistant"}, {"content", "answer"}},
                                               {{"role", "user"}, {"content", long_text}}})},
                     {"tools", json::array({{{"name", "a"}}, {{"name", "b"}}})}};
  const std::string text = body.dump();

  recorder.debug_request("openai", "u", "m", body);
  recorder.set_debug_window_open(true);
  recorder.debug_request("openai", "u", "m", body);
  recorder.set_debug_window_open(false);
  recorder.debug_request("responses", "u", "m", json{{"input", json::array({"x"})}});

  const json events = recorder.backlog();
  ASSERT_EQ(events.size(), 3u);
  const json& closed = events[0]["data"];
  EXPECT_FALSE(closed.contains("body"));
  EXPECT_EQ(closed["summary"]["bytes"], text.size());
  EXPECT_EQ(closed["summary"]["hash"], sha256_hex(text));
  EXPECT_EQ(closed["summary"]["messages"], 3);
  EXPECT_EQ(closed["summary"]["tools"], 2);
  EXPECT_EQ(closed["summary"]["last_message"]["role"], "user");
  EXPECT_EQ(closed["summary"]["last_message"]["content"],
            std::string(DebugRecorder::summary_text_limit, 'q') + " … [cut: 5000 bytes in all]");

  EXPECT_EQ(events[1]["data"]["body"], body);  // the window was open
  EXPECT_EQ(events[1]["data"]["summary"], closed["summary"]);
  EXPECT_EQ(windows.to("debug")[1].payload["data"]["body"], body);

  EXPECT_FALSE(events[2]["data"].contains("body"));
  EXPECT_EQ(events[2]["data"]["summary"]["messages"], 1);
  EXPECT_EQ(events[2]["data"]["summary"]["last_message"], "x");
  EXPECT_EQ(events[2]["data"]["summary"]["tools"], 0);
}

TEST(DebugRecorder, TheBacklogIsBoundInBytesAndKeepsTheNewestEvents) {
  DebugRecorder recorder({});
  recorder.set_debug_window_open(true);
  const std::string big(30 * 1024, 'b');
  for (int i = 0; i < 1000; ++i) recorder.feed_emit("local_error", json{{"i", i}, {"message", big}});
  EXPECT_LE(recorder.backlog_bytes(), DebugRecorder::backlog_byte_limit);
  EXPECT_GT(recorder.backlog_bytes(), DebugRecorder::backlog_byte_limit - 64 * 1024);
  const json backlog = recorder.backlog();
  EXPECT_EQ(backlog.back()["data"]["i"], 999);
  EXPECT_EQ(backlog.size(), 1000 - backlog.front()["data"]["i"].get<std::size_t>());
  std::size_t text = 0;
  for (const auto& event : backlog) text += event.dump().size();
  EXPECT_EQ(text, recorder.backlog_bytes());

  recorder.clear();
  EXPECT_EQ(recorder.backlog_bytes(), 0u);
}

// A long conversation streams its answers chunk by chunk: with the debug
// window closed the record of the pieces stops growing at the closed bound
// (the turns' other events stay), and closing the window gives back what
// it was allowed to hold.
TEST(DebugRecorder, AClosedWindowsBacklogStopsGrowingWithTheConversation) {
  DebugRecorder recorder({});
  const auto one_turn = [&recorder](int turn) {
    recorder.feed_emit("user", json{{"task", 1}, {"text", "question " + std::to_string(turn)}});
    const auto id = recorder.debug_request("anthropic", "http://127.0.0.1/v1/messages", "m",
                                           json{{"messages", json::array({"question"})}});
    const std::string chunk_text = R"({"type":"content_block_delta","delta":{"type":"text_delta","text":")" +
                                   std::string(300, 'w') + R"("}})";
    for (int chunk = 0; chunk < 200; ++chunk) recorder.debug_sse(id, "content_block_delta", chunk_text);
    recorder.feed_emit("turn_end", json{{"task", 1}, {"ok", true}});
  };
  const auto stream_bytes = [&recorder] {
    std::size_t bytes = 0;
    for (const auto& event : recorder.backlog())
      if (event["kind"] == "sse") bytes += event.dump().size();
    return bytes;
  };
  int turn = 0;
  for (; turn < 200; ++turn) one_turn(turn);
  EXPECT_LE(stream_bytes(), DebugRecorder::closed_stream_byte_limit);
  EXPECT_GT(stream_bytes(), DebugRecorder::closed_stream_byte_limit - 4 * 1024);
  // Every turn's other events are still there.
  std::size_t ends = 0;
  for (const auto& event : recorder.backlog()) ends += event["kind"] == "turn_end" ? 1 : 0;
  EXPECT_EQ(ends, 200u);
  // Peeking still finds the whole of the newest turn.
  const json peeked = recorder.peek(true);
  ASSERT_EQ(peeked.size(), 201u);
  EXPECT_EQ(peeked.front()["data"]["text"], "question 199");
  recorder.peek(false);

  recorder.set_debug_window_open(true);
  for (; turn < 400; ++turn) one_turn(turn);
  EXPECT_GT(stream_bytes(), 3 * DebugRecorder::closed_stream_byte_limit / 2);
  recorder.set_debug_window_open(false);
  EXPECT_LE(stream_bytes(), DebugRecorder::closed_stream_byte_limit);
  EXPECT_EQ(recorder.backlog().back()["kind"], "turn_end");
}

TEST(ClarifierLog, WritesOnlyForEndpointsThatNeedPrivacy) {
  struct Entry {
    std::uint64_t task;
    std::string kind, purpose, label, text;
  };
  std::vector<Entry> log;
  auto hook = make_clarifier_log_hook(
      {[](const std::string& endpoint) { return endpoint.find("remote") != std::string::npos; },
       [&](std::uint64_t task, const std::string& kind, const std::string& purpose, const std::string& label,
           const std::string& text) {
         log.push_back({task, kind, purpose, label, text});
       }});
  const json body = {{"q", 1}};
  hook("http://127.0.0.1:1234/v1", "small", "clarify", body);
  EXPECT_TRUE(log.empty());
  hook("https://remote.example/v1", "small", "clarify", body);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].task, 0u);
  EXPECT_EQ(log[0].kind, "clarifier");
  EXPECT_EQ(log[0].purpose, "clarify");
  EXPECT_EQ(log[0].label, "clarifier/small");
  EXPECT_EQ(log[0].text, body.dump());
}

}  // namespace
}  // namespace doskel::app
