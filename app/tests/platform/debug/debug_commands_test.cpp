#include "app/commands/debug_commands.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/command_fixture.hpp"
#include "app/platform/debug/debug_recorder.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

class DebugCommands : public testing::CommandFixture {
 protected:
  DebugCommands() { register_debug_commands(dispatcher, &recorder); }
  DebugRecorder recorder{DebugRecorderHooks{}};
};

TEST_F(DebugCommands, OnlyTheDebugWindowReadsOrClearsTheBacklog) {
  recorder.feed_emit("user", "hi");
  recorder.feed_emit("tools", json::array());

  for (const char* name : {"debug_backlog", "debug_clear"}) {
    const auto refused = call(name, json::object(), "main");
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ(refused.value, "unauthorized") << name;
  }
  const auto backlog = call("debug_backlog", json::object(), "debug");
  ASSERT_TRUE(backlog.ok);
  ASSERT_EQ(backlog.value.size(), 2u);
  EXPECT_EQ(backlog.value[1]["kind"], "tools");

  const auto cleared = call("debug_clear", json::object(), "debug");
  ASSERT_TRUE(cleared.ok);
  EXPECT_TRUE(cleared.value.is_null());
  EXPECT_EQ(call("debug_backlog", json::object(), "debug").value, json::array());
}

TEST_F(DebugCommands, PeekRunsTheFullGuardAndAnswersTheCurrentTurn) {
  recorder.feed_emit("user", "hi");
  recorder.feed_emit("sse", "x");
  EXPECT_EQ(call("debug_peek", {{"token", "wrong"}, {"on", true}}).value, "unauthorized");
  const auto missing = call("debug_peek", with_token());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `on` for command `debug_peek`: command debug_peek missing required key on");

  const auto on = call("debug_peek", with_token({{"on", true}}));
  ASSERT_TRUE(on.ok);
  EXPECT_EQ(on.value.size(), 2u);
  EXPECT_EQ(call("debug_peek", with_token({{"on", false}})).value, json::array());
}

}  // namespace
}  // namespace doskel::app
