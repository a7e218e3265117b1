/*
 * Checks the JSON built from a coach suggestion: suggestion_json writes the whole suggestion,
 * while coach_event_value reduces it to the rule and a count of questions next to the request, the
 * decider and the reason. record_coach_event is then checked through an installed recorder.
 */
#include "core/coach/coach_event.hpp"

#include <gtest/gtest.h>

#include "core/coach/coach_match.hpp"
#include "support/recording_recorder.hpp"

namespace doskel::core {

TEST(SuggestionJson, KeysInTheirOrderAndNullForNone) {
  const Suggestion suggestion{
      "timer", {{"kind", "What kind of timer?", false, {"a.b"}, {{"countdown", "Countdown", "Go.", true}}}}};
  // Comparing the dumped text also fixes the order of the keys, which comparing parsed values
  // would not.
  EXPECT_EQ(
      suggestion_json(suggestion).dump(),
      R"({"rule":"timer","questions":[{"id":"kind","text":"What kind of timer?","multi":false,)"
      R"("after":["a.b"],"options":[{"id":"countdown","label":"Countdown","adds":"Go.","chosen":true}]}]})");
  EXPECT_EQ(suggestion_json(std::nullopt).dump(), "null");
}

TEST(CoachEvent, RecordsWhatWasMatchedWhoDecidedAndWhy) {
  const auto recorder = testing::RecordingRecorder::install();
  const auto suggestion = coach_suggest("a timer", "en");
  ASSERT_TRUE(suggestion);
  EXPECT_EQ(
      coach_event_value("a timer", "coach", "no prompt clarifier", suggestion).dump(),
      R"({"request":"a timer","from":"coach","why":"no prompt clarifier","rule":"timer","questions":3})");

  record_coach_event("a timer", "coach", "no prompt clarifier", suggestion);
  // With no suggestion the event is still recorded, with a null rule and 0 questions.
  record_coach_event("hello there", "kesto", "the prompt clarifier's view", std::nullopt);
  const auto events = recorder->named("coach");
  ASSERT_EQ(events.size(), 2u);
  // Parsed values are compared here, so key order plays no part.
  EXPECT_EQ(
      events[0].value,
      nlohmann::json::parse(
          R"({"request":"a timer","from":"coach","why":"no prompt clarifier","rule":"timer","questions":3})"));
  EXPECT_EQ(events[1].value["from"], "kesto");
  EXPECT_TRUE(events[1].value["rule"].is_null());
  EXPECT_EQ(events[1].value["questions"], 0);
}

}  // namespace doskel::core
