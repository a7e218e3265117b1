#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/session_commands.hpp"
#include "state/app_state.hpp"
#include "support/command_harness.hpp"

namespace doskel::app {
namespace {

using testing::call_and_wait;
using testing::make_call;

class DispatcherTest : public ::testing::Test {
protected:
  DispatcherTest() : runtime(testing::make_test_runtime()), dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
  }
  AppState state;
  std::unique_ptr<Runtime> runtime;
  Dispatcher dispatcher;
};

TEST_F(DispatcherTest, UnknownNamesAreRefusedWithTheNameAsSent) {
  for (const std::string name : {"no_such_cmd", "Get_session_token", "get_session_token ", ""}) {
    const auto answer = call_and_wait(dispatcher, name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "Command " + name + " not found");
  }
}

TEST_F(DispatcherTest, SessionTokenIsHandedOutOnce) {
  const auto first = call_and_wait(dispatcher, "get_session_token");
  ASSERT_TRUE(first.ok);
  const std::string token = first.value.get<std::string>();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(token, state.session_token);
  for (const char* window : {"main", "prompts"}) {
    const auto again = call_and_wait(dispatcher, "get_session_token", nlohmann::json::object(), window);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "token already issued");
  }
}

TEST_F(DispatcherTest, SimultaneousFirstCallsGiveTheTokenToExactlyOne) {
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (call_and_wait(dispatcher, "get_session_token").ok) ++winners;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST_F(DispatcherTest, SlowAsyncCommandDoesNotHoldUpALaterSyncCommand) {
  std::promise<void> release;
  auto released = release.get_future().share();
  dispatcher.add("slow", CommandKind::Async, [released](const CommandCall&) -> CommandResult {
    released.wait();
    return nlohmann::json("slow done");
  });
  auto [slow_call, slow_answer] = make_call("slow", nlohmann::json::object());
  dispatcher.handle(std::move(slow_call));  // returns at once
  EXPECT_TRUE(call_and_wait(dispatcher, "get_session_token").ok);
  EXPECT_EQ(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow_answer.get().value, "slow done");
}

}  // namespace
}  // namespace doskel::app
