#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/state/shown_tasks.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

void event(ShownTasks& shown, std::uint64_t task, const char* name, json payload = json::object()) {
  payload["task"] = task;
  shown.note_event(name, payload.dump());
}

json task_of(const ShownTasks& shown, std::uint64_t task) {
  const json snapshot = shown.snapshot();
  for (const json& entry : snapshot["shown"])
    if (entry["task"] == task) return entry;
  return nullptr;
}

json delta(const std::string& text) { return {{"name", "agent://delta"}, {"payload", {{"text", text}}}}; }
json activity(const std::string& label) {
  return {{"name", "agent://activity"}, {"payload", {{"label", label}}}};
}

TEST(ShownTasks, KeepsARunningTurnsAnswerAsItsEventsUntilItEnds) {
  ShownTasks shown;
  shown.note_request(1, "a clock");
  event(shown, 1, "agent://activity", {{"label", "Thinking\u2026"}});
  event(shown, 1, "agent://activity", {{"label", "Thinking\u2026"}});
  event(shown, 1, "agent://delta", {{"text", "A clock "}});
  event(shown, 1, "agent://delta", {{"text", ""}});
  event(shown, 1, "agent://delta", {{"text", "with hands."}});
  event(shown, 1, "agent://activity", {{"label", "Building the page"}});
  event(shown, 1, "agent://delta", {{"text", "Done soon."}});
  // Another task's events and an event of no concern change nothing here.
  event(shown, 2, "agent://delta", {{"text", "elsewhere"}});
  event(shown, 1, "agent://openui", {{"code", "x"}});

  json turn = task_of(shown, 1)["turns"][0];
  EXPECT_EQ(turn["request"], "a clock");
  EXPECT_EQ(turn["state"], "running");
  EXPECT_EQ(turn["events"], json::array({activity("Thinking\u2026"), delta("A clock with hands."),
                                         activity("Building the page"), delta("Done soon.")}));
  EXPECT_EQ(task_of(shown, 2), nullptr);

  event(shown, 1, "agent://done", {{"text", "Your clock is ready."}, {"rendered", true}});
  turn = task_of(shown, 1)["turns"][0];
  EXPECT_EQ(turn["state"], "done");
  EXPECT_EQ(turn["events"], json::array());
}

TEST(ShownTasks, EndsTurnsAsTheWindowDoes) {
  ShownTasks shown;
  // Stopped: late pieces of the stopped turn start nothing.
  shown.note_request(1, "a clock");
  event(shown, 1, "agent://delta", {{"text", "A clo"}});
  event(shown, 1, "agent://cancelled");
  event(shown, 1, "agent://delta", {{"text", "ck"}});
  // Failed, then sent again: the new turn takes the failed one's place.
  shown.note_request(1, "a calendar");
  event(shown, 1, "agent://error", {{"message", "The provider is overloaded."}});
  json turns = task_of(shown, 1)["turns"];
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0]["state"], "stopped");
  EXPECT_EQ(turns[0]["events"], json::array());
  EXPECT_EQ(turns[1]["state"], "error");
  EXPECT_EQ(turns[1]["error"], "The provider is overloaded.");
  shown.note_request(1, "a calendar");
  turns = task_of(shown, 1)["turns"];
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1]["request"], "a calendar");
  EXPECT_EQ(turns[1]["state"], "running");
  event(shown, 1, "agent://done", {{"text", "ok"}});

  // A turn that did not start from a request (a layout opened) shows only
  // its answer, which is not kept; its failure is.
  event(shown, 1, "agent://delta", {{"text", "Opened the layout."}});
  EXPECT_EQ(task_of(shown, 1)["turns"].size(), 3u);
  EXPECT_EQ(task_of(shown, 1)["turns"][2]["request"], nullptr);
  event(shown, 1, "agent://done", {{"text", "Opened the layout."}});
  EXPECT_EQ(task_of(shown, 1)["turns"].size(), 2u);
  event(shown, 1, "agent://error", {{"message", "No such layout."}});
  EXPECT_EQ(task_of(shown, 1)["turns"][2]["error"], "No such layout.");

  // A fresh start keeps only the running request; a new conversation nothing.
  shown.note_request(1, "a diary");
  event(shown, 1, "agent://fresh", {{"prompt", "a diary"}, {"keep", false}});
  turns = task_of(shown, 1)["turns"];
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["request"], "a diary");
  shown.clear(1);
  EXPECT_EQ(task_of(shown, 1)["turns"], json::array());
}

TEST(ShownTasks, FollowsTheScreenAsTheStageDoes) {
  ShownTasks shown;
  const json tree2 = {{"split", "right"}, {"sizes", {50, 50}}, {"children", {0, 1}}};
  const json tree3 = {{"split", "right"}, {"sizes", {40, 30, 30}}, {"children", {0, 1, 2}}};
  event(shown, 1, "agent://render", {{"id", "w-1"}, {"title", "Clock"}, {"cached", true}});
  event(shown, 1, "agent://saved", {{"id", "w-other"}, {"app", 9}});
  EXPECT_EQ(task_of(shown, 1)["screen"]["app"], (json{{"id", "w-1"}, {"title", "Clock"}}));
  event(shown, 1, "agent://saved", {{"id", "w-1"}, {"app", 4}});
  EXPECT_EQ(task_of(shown, 1)["screen"]["app"], (json{{"id", "w-1"}, {"title", "Clock"}, {"app", 4}}));

  event(shown, 1, "agent://split",
        {{"columns", 3},
         {"tree", tree3},
         {"pending", nullptr},
         {"index", 1},
         {"id", "w-2"},
         {"title", "Notes"}});
  event(shown, 1, "agent://split",
        {{"columns", 0}, {"tree", tree3}, {"index", 2}, {"id", "w-3"}, {"title", "Map"}});
  // Window 1 closes: window 2 becomes window 1.
  event(shown, 1, "agent://split", {{"columns", 3}, {"tree", tree2}, {"pending", nullptr}, {"close", 1}});
  json screen = task_of(shown, 1)["screen"];
  EXPECT_EQ(screen["columns"], 3);
  EXPECT_EQ(screen["tree"], tree2);
  EXPECT_EQ(screen["windows"], (json{{"1", {{"id", "w-3"}, {"title", "Map"}}}}));

  // A fresh start that keeps the windows empties window 0 only; one that
  // does not keeps only the columns.
  event(shown, 1, "agent://fresh", {{"prompt", "x"}, {"keep", true}});
  screen = task_of(shown, 1)["screen"];
  EXPECT_EQ(screen["app"], nullptr);
  EXPECT_EQ(screen["windows"].size(), 1u);
  event(shown, 1, "agent://fresh", {{"prompt", "x"}, {"keep", false}});
  EXPECT_EQ(
      task_of(shown, 1)["screen"],
      (json{
          {"columns", 3}, {"tree", 0}, {"pending", nullptr}, {"windows", json::object()}, {"app", nullptr}}));
}

TEST(ShownTasks, KeepsTheOpenTasksOnly) {
  ShownTasks shown;
  EXPECT_EQ(shown.snapshot(), (json{{"tasks", {1}}, {"front", 1}, {"highest", 1}, {"shown", json::array()}}));
  shown.set_open({1, 3, 2}, 3);
  shown.note_request(2, "two");
  shown.note_request(3, "three");
  shown.note_request(4, "not open");
  json snapshot = shown.snapshot();
  EXPECT_EQ(snapshot["tasks"], json({1, 3, 2}));
  EXPECT_EQ(snapshot["front"], 3);
  EXPECT_EQ(snapshot["highest"], 3);
  ASSERT_EQ(snapshot["shown"].size(), 2u);
  EXPECT_EQ(snapshot["shown"][0]["task"], 3);
  EXPECT_EQ(snapshot["shown"][1]["task"], 2);

  // Task 3 closed: forgotten, and its late events find no one; the highest
  // number stays, so it is not given again.
  shown.set_open({1, 2}, 7);
  event(shown, 3, "agent://delta", {{"text", "late"}});
  snapshot = shown.snapshot();
  EXPECT_EQ(snapshot["front"], 1);
  EXPECT_EQ(snapshot["highest"], 3);
  ASSERT_EQ(snapshot["shown"].size(), 1u);
  EXPECT_EQ(snapshot["shown"][0]["task"], 2);
  shown.set_open({}, 1);
  EXPECT_EQ(shown.snapshot()["tasks"], json({1, 2}));
}

// The cost: while a turn streams, its visible text and little more; once it
// ended, its request alone.
TEST(ShownTasks, HoldsNoMoreThanTheRunningTurnsText) {
  ShownTasks shown;
  shown.note_request(1, "a long story, please");
  event(shown, 1, "agent://activity", {{"label", "Thinking\u2026"}});
  const std::size_t before = shown.bytes_held();
  const std::string piece = "Twenty bytes a time.";
  constexpr std::size_t kPieces = 5'000;  // 100 KB of answer
  for (std::size_t i = 0; i < kPieces; ++i) event(shown, 1, "agent://delta", {{"text", piece}});
  const std::size_t text = piece.size() * kPieces;
  const std::size_t streaming = shown.bytes_held() - before;
  std::printf("record while streaming %zu bytes of answer: %zu bytes\n", text, streaming);
  EXPECT_GE(streaming, text);
  EXPECT_LE(streaming, text + text / 8 + 256);

  event(shown, 1, "agent://done", {{"text", "The end."}});
  std::printf("record once the turn ended: %zu bytes (before the answer: %zu)\n", shown.bytes_held(), before);
  EXPECT_LE(shown.bytes_held(), before);
}

}  // namespace
}  // namespace doskel::app
