#include <gtest/gtest.h>

#include <memory>

#include "core/tests/support/clarifier_double.hpp"
#include "app/tests/support/app_debug_recorder.hpp"
#include "app/tests/support/command_harness.hpp"
#include "app/commands/register_commands.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/state/app_state.hpp"
#include "core/coach/coach_match.hpp"

namespace doskel::app {
namespace {

using doskel::testing::ClarifierDouble;
using nlohmann::json;
using testing::Answer;

class CoachCommands : public ::testing::Test {
 protected:
  CoachCommands() {
    testing::app_debug_recorder().clear();
    state.session_token = "t0k";
    register_commands(dispatcher);
    dispatcher.register_state(state);
  }

  Answer call(const std::string& name, json args) {
    args["token"] = "t0k";
    return testing::call_and_wait(dispatcher, name, args);
  }
  void coach_clarifier(bool on) {
    state.config.with([on](Config& c) { c.coach_clarifier = on; });
  }
  void own_clarifier() {
    state.own_clarifier.set(std::make_shared<core::Clarifier>(service.endpoint(), "k3y", "kesto-small"));
  }
  // The debug events of one kind, oldest first.
  std::vector<json> events(const std::string& kind) {
    std::vector<json> out;
    for (const auto& event : debug_recorder()->backlog())
      if (event["kind"] == kind) out.push_back(event["data"]);
    return out;
  }
  static json suggestion(const char* rule, const char* request = "a timer") {
    return json(core::suggestion_json(core::coach_suggestion_for_rule(rule, request, "en")));
  }

  ClarifierDouble service;
  AppState state;
  std::unique_ptr<Runtime> runtime = testing::make_test_runtime();
  Dispatcher dispatcher{*runtime};
};

TEST_F(CoachCommands, MatchUsesTheClarifierOnlyWhenItIsOnAndThere) {
  own_clarifier();
  service.answer({{"generic", ClarifierDouble::noul(0.8)}, {"kind", ClarifierDouble::choice("clock", 0.9)}});

  coach_clarifier(false);
  Answer off = call("coach_match", {{"request", "a timer"}, {"lang", "en"}});
  ASSERT_TRUE(off.ok) << off.value;
  EXPECT_EQ(off.value, suggestion("timer"));
  EXPECT_TRUE(service.requests().empty());

  coach_clarifier(true);
  Answer on = call("coach_match", {{"request", "a timer"}, {"lang", "en"}, {"waitMs", 1200}});
  ASSERT_TRUE(on.ok) << on.value;
  EXPECT_EQ(on.value, suggestion("clock"));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer k3y");

  state.own_clarifier.set(nullptr);
  Answer none = call("coach_match", {{"request", "hello there"}, {"lang", "en"}, {"waitMs", nullptr}});
  ASSERT_TRUE(none.ok) << none.value;
  EXPECT_TRUE(none.value.is_null());

  const auto coach = events("coach");
  ASSERT_EQ(coach.size(), 3u);
  EXPECT_EQ(coach[0]["why"], "the prompt clarifier is off in settings");
  EXPECT_EQ(coach[1]["from"], "kesto");
  EXPECT_EQ(coach[1]["rule"], "clock");
  EXPECT_EQ(coach[2]["why"], "no prompt clarifier");
  EXPECT_EQ(call("coach_match", {{"request", "a timer"}, {"lang", "en"}, {"waitMs", -1}}).ok, false);
}

TEST_F(CoachCommands, MatchWaitsForTheClarifierAtMostItsCap) {
  own_clarifier();
  coach_clarifier(true);
  service.reply({200, R"({"answers":{}})", "application/json", std::chrono::seconds(5)});
  const struct {
    json wait;
    long at_least, below;
  } cases[] = {{5000, 1500, 4900}, {nullptr, 600, 1500}};
  for (const auto& c : cases) {
    debug_recorder()->clear();
    // A text of its own each time, so no remembered answer stands in.
    const std::string request = "a timer " + c.wait.dump();
    Answer answer = call("coach_match", {{"request", request}, {"lang", "en"}, {"waitMs", c.wait}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["rule"], "timer");
    const auto clarifier = events("clarifier");
    ASSERT_EQ(clarifier.size(), 1u);
    EXPECT_EQ(clarifier[0]["why"], "no answer in time");
    EXPECT_GE(clarifier[0]["ms"].get<long>(), c.at_least) << c.wait;
    EXPECT_LT(clarifier[0]["ms"].get<long>(), c.below) << c.wait;
    EXPECT_EQ(events("coach")[0]["why"], "the prompt clarifier did not answer (see its clarifier event)");
  }
}

TEST_F(CoachCommands, ComposeAddsThePickedSentences) {
  const json timer = suggestion("timer");
  const json clock = suggestion("clock");
  const struct {
    const char* request;
    json suggestion;
    const char* picked;
    const char* expected;
  } cases[] = {
      {"a timer", timer, R"([["kind","countdown"],["alert","sound"]])",
       "a timer. Make it a countdown from a time I set. Play a sound when time is up."},
      {"Build me a timer!", timer, R"([["kind","countdown"],["alert","sound"]])",
       "Build me a timer! Make it a countdown from a time I set. Play a sound when time is up."},
      {"  a timer  ", timer, "[]", "a timer"},
      {"a timer", timer, R"([["alert","sound"]])", "a timer"},
      {"a timer (big)", timer, R"([["kind","nope"],["kind","stopwatch"],["kind","countdown"]])",
       "a timer (big) Make it a stopwatch that counts up, with laps."},
      {"Uhr 12", clock, R"([["extras","fullscreen"],["extras","seconds"],["ghost","x"]])",
       "Uhr 12. Show the seconds. Let me show it full screen."},
  };
  for (const auto& c : cases) {
    Answer answer =
        call("coach_compose",
             {{"request", c.request}, {"suggestion", c.suggestion}, {"picked", json::parse(c.picked)}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, c.expected) << c.request;
  }

  json broken = timer;
  broken["questions"][0]["options"][1].erase("adds");
  Answer missing =
      call("coach_compose", {{"request", "a"}, {"suggestion", broken}, {"picked", json::array()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `suggestion` for command `coach_compose`: question 1 choice 2: `adds` is missing");
  Answer pair = call("coach_compose",
                     {{"request", "a"}, {"suggestion", timer}, {"picked", json::parse(R"([["kind"]])")}});
  EXPECT_FALSE(pair.ok);
  EXPECT_EQ(pair.value,
            "invalid args `picked` for command `coach_compose`: each pick must be an array of two strings");
}

}  // namespace
}  // namespace doskel::app
