#include <gtest/gtest.h>

#include "app/tests/support/command_fixture.hpp"
#include "app/commands/snapshot_commands.hpp"
#include "app/files/export/screen_snapshot.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

class SnapshotTaken : public testing::CommandFixture {
 protected:
  SnapshotTaken() { register_snapshot_commands(dispatcher); }
};

TEST_F(SnapshotTaken, CompletesTheFirstReplyWaitingForItsIdOnly) {
  std::vector<std::pair<int, std::optional<ScreenSnapshot>>> heard;
  wait_for_snapshot(41, [&](std::optional<ScreenSnapshot> s) { heard.emplace_back(1, std::move(s)); });
  wait_for_snapshot(42, [&](std::optional<ScreenSnapshot> s) { heard.emplace_back(2, std::move(s)); });
  wait_for_snapshot(42, [&](std::optional<ScreenSnapshot> s) { heard.emplace_back(3, std::move(s)); });

  EXPECT_EQ(call("snapshot_taken", with_token({{"id", 7}, {"html", "<p>"}})).value, nullptr);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(call("snapshot_taken", with_token({{"id", 42}, {"html", "<p>x</p>"}, {"width", 300}})).value,
            nullptr);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, 2);
  ASSERT_TRUE(heard[0].second);
  EXPECT_EQ(heard[0].second->html, "<p>x</p>");
  EXPECT_EQ(heard[0].second->title, "");
  EXPECT_EQ(heard[0].second->width, 300);
  EXPECT_EQ(heard[0].second->height, 0);
  EXPECT_EQ(call("snapshot_taken", with_token({{"id", 42}})).value, nullptr);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].first, 3);
  EXPECT_FALSE(heard[1].second);
  EXPECT_FALSE(call("snapshot_taken", json{{"token", "wrong"}, {"id", 41}}).ok);
  EXPECT_TRUE(complete_snapshot(41, std::nullopt));
  EXPECT_EQ(heard.size(), 3u);
}

}  // namespace
}  // namespace doskel::app
