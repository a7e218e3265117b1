// Large values recorded in the debug backlog are kept only in part, so the
// backlog is bounded in bytes as well as in events.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <string>

#include "app/platform/debug/debug_recorder.hpp"
#include "app/platform/debug/value_cap.hpp"

namespace doskel::app {
namespace {

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(DebugBacklogMemory, SixtyReportsOfEightMegabytesStaySmall) {
  DebugRecorder recorder({});
  const long before = resident_bytes();
  for (int i = 0; i < 60; ++i) {
    std::string message(8 * 1024 * 1024, static_cast<char>('a' + i % 26));
    nlohmann::json data = {
        {"context", "page"}, {"kind", "page"}, {"message", std::move(message)}, {"stack", ""}};
    recorder.feed_emit("local_error", std::move(data));
  }
  const long growth = resident_bytes() - before;
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer holds freed blocks back for a while, so there the
  // resident size counts the dropped messages too.
  EXPECT_LT(growth, 50L * 1024 * 1024);
#else
  (void)growth;
#endif

  const nlohmann::json backlog = recorder.backlog();
  ASSERT_EQ(backlog.size(), 60u);
  const std::string kept = backlog[59]["data"]["message"].get<std::string>();
  EXPECT_EQ(kept.substr(0, kMaxRecordedTextBytes), std::string(kMaxRecordedTextBytes, 'a' + 59 % 26));
  EXPECT_TRUE(kept.ends_with("[cut: 8388608 bytes in all]")) << kept.substr(kMaxRecordedTextBytes);
  EXPECT_EQ(backlog[59]["data"]["context"], "page");
}

// Every request carries the whole conversation so far; their bodies add up
// to some 40 MB here, which the backlog must not keep.
TEST(DebugBacklogMemory, ALongConversationsRequestsStayFewBytes) {
  DebugRecorder recorder({});
  nlohmann::json body = {{"model", "m"}, {"messages", nlohmann::json::array()}};
  for (int turn = 0; turn < 100; ++turn) {
    body["messages"].push_back({{"role", "user"}, {"content", "turn " + std::to_string(turn)}});
    recorder.debug_request("openai", "https://api.example/v1/chat", "m", body);
    body["messages"].push_back({{"role", "assistant"}, {"content", std::string(8 * 1024, 'a')}});
  }
  EXPECT_LT(recorder.backlog_bytes(), 100u * 1024);
}

// The events of one turn as the turn records them: most of each repeats the
// turn before (the prompt's sections, the tool list).
void record_turn(DebugRecorder& recorder, int turn) {
  nlohmann::json tools = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) tools.push_back("tool_number_" + std::to_string(i));
  nlohmann::json sections = nlohmann::json::array();
  for (int i = 0; i < 12; ++i)
    sections.push_back("A section of the system prompt, number " + std::to_string(i));
  const std::string question = "question number " + std::to_string(turn) + ", please answer";
  recorder.feed_emit("user", {{"task", 1}, {"prompt", question}, {"context", nlohmann::json::array()}});
  recorder.feed_emit("system_prompt",
                     {{"id", "default"}, {"sections", sections}, {"tools", tools}, {"chars", 9000}});
  recorder.feed_emit("tools", {{"offered", tools}, {"request", question}});
  recorder.feed_emit("context", {{"budget", 150000}, {"before", 100 * turn}, {"after", 100 * turn}});
  recorder.feed_emit("turn_end", {{"task", 1}, {"ok", true}});
}

// Four hundred turns' events, nearly a megabyte of text, stay in the backlog whole
// and in order, in a small part of that.
TEST(DebugBacklogMemory, ALongConversationsEventsAreKeptWholeInLittleMemory) {
  DebugRecorder recorder({});
  for (int turn = 0; turn < 400; ++turn) record_turn(recorder, turn);
  const std::size_t text = recorder.backlog_bytes();
  ASSERT_GT(text, 900u * 1000);
  EXPECT_LT(recorder.held_bytes(), text / 8);

  const nlohmann::json backlog = recorder.backlog();
  ASSERT_EQ(backlog.size(), 2000u);
  for (std::size_t i = 0; i < backlog.size(); ++i) ASSERT_EQ(backlog[i]["seq"], i);
  EXPECT_EQ(backlog[5]["data"]["prompt"], "question number 1, please answer");
  EXPECT_EQ(backlog[1999]["kind"], "turn_end");
  EXPECT_EQ(recorder.peek(true), nlohmann::json::array({backlog[1995]}));
  std::size_t dumped = 0;
  for (const auto& event : backlog) dumped += event.dump(-1, ' ', false).size();
  EXPECT_EQ(dumped, text);
}

TEST(DebugBacklogMemory, TextsAreCutAtACharacterBoundaryAtAnyDepth) {
  nlohmann::json value = {{"short", "kept"},
                          {"list", {std::string(10, 'x'), 5, {{"deep", "\xc3\xa9\xc3\xa9\xc3\xa9"}}}}};
  cap_recorded_texts(value, 5);
  EXPECT_EQ(value["short"], "kept");
  EXPECT_EQ(value["list"][0], "xxxxx … [cut: 10 bytes in all]");
  EXPECT_EQ(value["list"][1], 5);
  EXPECT_EQ(value["list"][2]["deep"], "\xc3\xa9\xc3\xa9 … [cut: 6 bytes in all]");
}

}  // namespace
}  // namespace doskel::app
