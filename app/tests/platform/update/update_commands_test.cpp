#include "app/commands/update_commands.hpp"
#include "app/platform/settings/build_settings.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/scoped_env.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

class UpdateCommands : public testing::CommandFixture {
 protected:
  testing::HttpDouble server;
};

TEST_F(UpdateCommands, CheckUpdateAnswersTheOfferWithItsKeysInOrder) {
  register_update_commands(dispatcher, {[this] { return server.url(); }, {}, {}});
  server.answer(
      "GET /v1/health", 200,
      R"({"name":"a","version":"1","protocol":2,"releases":{"desktop":{"latest":"v1.0.0","url":"https://doskel.app/d","minimum":"1.0"}}})");
  testing::ScopedEnv env;
  env.set("BRISEL_NO_UPDATE_CHECK", std::nullopt);

  // The harness's answer sorts keys; catch the ordered value the page gets.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  auto [call, ignored] = testing::make_call("check_update", with_token());
  call.reply = std::make_shared<Reply>(
      [promise](bool, const nlohmann::ordered_json& value) { promise->set_value(value.dump()); });
  dispatcher.handle(std::move(call));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(),
            R"({"current":")" + std::string(kVersion) +
                R"(","latest":"1.0.0","url":"https://doskel.app/d","notes":"","required":true})");

  EXPECT_EQ(this->call("check_update", {{"token", "nope"}}).value, "unauthorized");
  env.set("BRISEL_NO_UPDATE_CHECK", "1");
  EXPECT_TRUE(this->call("check_update", with_token()).value.is_null());
}

TEST_F(UpdateCommands, WithoutAnUpdaterTheCopyCannotInstall) {
  register_update_commands(dispatcher, {[this] { return server.url(); }, {}, {}});
  const auto can = call("can_install_update", with_token());
  ASSERT_TRUE(can.ok);
  EXPECT_EQ(can.value, false);
  const auto install = call("install_update", with_token());
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.value, "Updater does not have any endpoints set.");
}

}  // namespace
}  // namespace doskel::app
