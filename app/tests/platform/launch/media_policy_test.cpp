/*
 * Pins the rules of MediaGrantMarks with a hand-driven clock. A mark lets one request from the
 * main window through within ten seconds, while other windows get the system default. A request
 * for both devices needs both marks.
 */
#include "app/platform/launch/media_policy.hpp"

#include <gtest/gtest.h>

namespace doskel::app {
namespace {
using namespace std::chrono_literals;
using Decision = MediaDecision;

class MediaPolicy : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  MediaGrantMarks marks{[this] { return now; }};
};

TEST_F(MediaPolicy, AMarkGrantsOneRequestWithinTenSeconds) {
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), Decision::deny);
  marks.mark(MediaKind::microphone);
  // Exactly ten seconds still counts; the camera case below shows that eleven is too late.
  now += 10s;
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), Decision::grant);
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), Decision::deny);

  marks.mark(MediaKind::camera);
  now += 11s;
  EXPECT_EQ(marks.decide("main", MediaKind::camera), Decision::deny);
  now += 1s;
  EXPECT_EQ(marks.decide("main", MediaKind::camera), Decision::deny);
}

TEST_F(MediaPolicy, OtherWindowsGetTheDefaultAndLeaveTheMark) {
  marks.mark(MediaKind::microphone);
  EXPECT_EQ(marks.decide("prompts", MediaKind::microphone), Decision::system_default);
  EXPECT_EQ(marks.decide("deskwidget-1", MediaKind::microphone), Decision::system_default);
  // A kind outside the known ones falls back to the default even for the main window.
  EXPECT_EQ(marks.decide("main", static_cast<MediaKind>(7)), Decision::system_default);
  EXPECT_EQ(marks.decide("main", MediaKind::camera), Decision::deny);
  // Still granted, so none of the four calls above used up the microphone mark.
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), Decision::grant);
}

TEST_F(MediaPolicy, BothDevicesNeedBothMarksAndTakeBoth) {
  marks.mark(MediaKind::microphone);
  EXPECT_EQ(marks.decide_both("main"), Decision::deny);
  marks.mark(MediaKind::camera);
  // The failed request for both took the lone microphone mark with it, so nothing is left here.
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), Decision::deny);

  marks.mark(MediaKind::microphone);
  marks.mark(MediaKind::camera);
  now += 3s;
  EXPECT_EQ(marks.decide_both("main"), Decision::grant);
  EXPECT_EQ(marks.decide_both("main"), Decision::deny);
  EXPECT_EQ(marks.decide_both("debug"), Decision::system_default);
}

}  // namespace
}  // namespace doskel::app
