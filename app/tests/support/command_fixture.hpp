// A dispatcher with a fresh shared state and its session token, for tests
// that drive one area's commands through their guards.
#pragma once

#include <gtest/gtest.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "app/state/app_state.hpp"
#include "command_harness.hpp"

namespace doskel::app::testing {

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : runtime(make_test_runtime()), dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
  }
  nlohmann::json with_token(nlohmann::json args = nlohmann::json::object()) const {
    args["token"] = state.session_token;
    return args;
  }
  Answer call(const std::string& name, const nlohmann::json& args, const std::string& window = "main") {
    return call_and_wait(dispatcher, name, args, window);
  }

  AppState state;
  std::unique_ptr<Runtime> runtime;
  Dispatcher dispatcher;
};

}  // namespace doskel::app::testing
