#include "app/agent/tools/exec/media_access.hpp"

#include <gtest/gtest.h>

namespace doskel::app::tools {
namespace {

using namespace std::chrono_literals;

class MediaAccess : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  MediaGrantMarks marks{[this] { return now; }};
};

TEST_F(MediaAccess, AnApprovedRequestLetsOneCaptureOfItsKindStartWithinTenSeconds) {
  EXPECT_EQ(exec_media_access({true, false}, marks).dump(), R"({"granted":true})");
  now += 3s;
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::grant);
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::deny);

  exec_media_access({false, true}, marks);
  now += 11s;
  EXPECT_EQ(marks.decide("main", MediaKind::camera), MediaDecision::deny);
  // The late request took the mark with it.
  now -= 11s;
  EXPECT_EQ(marks.decide("main", MediaKind::camera), MediaDecision::deny);
}

TEST_F(MediaAccess, AudioOnlyLeavesTheCameraAndBothIsRefusedTakingTheMicrophoneMark) {
  exec_media_access({false, true}, marks);
  const auto camera_marked = now;
  now += 2s;
  exec_media_access({true, false}, marks);
  // The camera keeps its earlier mark: 9 s after it, still granted.
  now = camera_marked + 9s;
  EXPECT_EQ(marks.decide("main", MediaKind::camera), MediaDecision::grant);

  exec_media_access({true, false}, marks);
  EXPECT_EQ(marks.decide_both("main"), MediaDecision::deny);
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::deny);

  exec_media_access({true, true}, marks);
  now += 1s;
  EXPECT_EQ(marks.decide_both("main"), MediaDecision::grant);
}

}  // namespace
}  // namespace doskel::app::tools
