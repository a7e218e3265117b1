/*
 * Checks how MediaGate turns a person's approval into short-lived marks that a later decision for
 * the main window uses up. A request goes to the approver, and only a yes leaves marks for the
 * devices it named. The clock is a plain variable, so expiry is tested without sleeping.
 */
#include "app/platform/launch/media_gate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace doskel::app {
namespace {
using namespace std::chrono_literals;

// Stands in for the approvals service: answers from a flag and keeps what
// it was asked.
struct ApproverDouble {
  bool approve = true;
  std::vector<MediaRequest> asked;
  MediaApprover approver() {
    // The function holds this, so the double must outlive the gate it is given to.
    return [this](const MediaRequest& r) -> Result<void> {
      asked.push_back(r);
      if (!approve) return fail("The person said no.");
      return {};
    };
  }
};

class MediaGateTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  MediaGrantMarks marks{[this] { return now; }};
  ApproverDouble person;
};

TEST_F(MediaGateTest, OnlyAnApprovalLetsTheViewsRequestThroughShortlyAfter) {
  MediaGate gate(marks, person.approver());
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::deny);

  person.approve = false;
  const auto refused = gate.request({.task = 3, .audio = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The person said no.");
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::deny);

  person.approve = true;
  ASSERT_TRUE(gate.request({.task = 3, .audio = true}));
  // The approval was for audio alone; asking about the camera is denied and does not use up the
  // microphone mark.
  EXPECT_EQ(marks.decide("main", MediaKind::camera), MediaDecision::deny);
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::grant);

  ASSERT_TRUE(gate.request({.task = 4, .audio = true, .video = true}));
  // One second past the ten that a mark lasts, so both fresh marks have run out.
  now += 11s;
  EXPECT_EQ(marks.decide_both("main"), MediaDecision::deny);
  ASSERT_EQ(person.asked.size(), 3u);
  EXPECT_EQ(person.asked.back().task, 4);
  EXPECT_TRUE(person.asked.back().video);
}

TEST_F(MediaGateTest, NothingAskedOrNoApproverIsARefusal) {
  MediaGate gate(marks, person.approver());
  // With neither audio nor video set the gate refuses by itself and the person is not bothered.
  EXPECT_FALSE(gate.request({.task = 1}));
  EXPECT_TRUE(person.asked.empty());
  MediaGate without(marks, nullptr);
  const auto refused = without.request({.task = 1, .audio = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Camera and microphone cannot be approved here.");
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::deny);
}

}  // namespace
}  // namespace doskel::app
