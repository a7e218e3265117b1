#include <gtest/gtest.h>

#include "media/media_capture.hpp"

namespace doskel::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(MediaCaptureTest, AMarkGrantsOneMainWindowRequestWithinTenSeconds) {
  const auto t0 = MediaClock::now();
  mark_media_grant(MediaKind::Microphone, t0);
  EXPECT_EQ(media_capture_policy("deskwidget-1", MediaKind::Microphone, t0), MediaDecision::Default);
  EXPECT_EQ(media_capture_policy("main", MediaKind::Camera, t0), MediaDecision::Deny);  // other slot
  EXPECT_EQ(media_capture_policy("main", MediaKind::Microphone, t0 + seconds(10)), MediaDecision::Grant);
  EXPECT_EQ(media_capture_policy("main", MediaKind::Microphone, t0 + seconds(10)),
            MediaDecision::Deny);  // used up

  mark_media_grant(MediaKind::Camera, t0);
  EXPECT_EQ(media_capture_policy("main", MediaKind::Camera, t0 + seconds(10) + milliseconds(1)),
            MediaDecision::Deny);
  mark_media_grant(MediaKind::Camera, t0);
  EXPECT_EQ(media_capture_policy("main", MediaKind::Camera, t0 + seconds(11)), MediaDecision::Deny);
}

TEST(MediaCaptureTest, BothDevicesNeedBothGrants) {
  using D = MediaDecision;
  EXPECT_EQ(combine_media_decisions(D::Grant, D::Grant), D::Grant);
  EXPECT_EQ(combine_media_decisions(D::Grant, D::Deny), D::Deny);
  EXPECT_EQ(combine_media_decisions(D::Deny, D::Grant), D::Deny);
  EXPECT_EQ(combine_media_decisions(D::Default, D::Default), D::Default);
}

}  // namespace
}  // namespace doskel::app
