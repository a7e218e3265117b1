/*
 * Checks that a pinned time replaces the real one until it is released, and that a negative pinned
 * time reads as zero.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace doskel {

TEST(Clock, PinnedClockIsReturnedUntilReleased) {
  set_test_clock(1'700'000'000);
  EXPECT_EQ(now_unix_seconds(), 1'700'000'000);
  set_test_clock(std::nullopt);
  EXPECT_GT(now_unix_seconds(), 1'700'000'000);
}

TEST(Clock, ClockBeforeTheEpochReadsZero) {
  set_test_clock(-86'400);
  EXPECT_EQ(now_unix_seconds(), 0);
  set_test_clock(std::nullopt);
}

}  // namespace doskel
