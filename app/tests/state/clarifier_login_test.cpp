#include "app/state/clarifier_login.hpp"

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/tests/support/test_state.hpp"

namespace doskel::app {
namespace {

TEST(ClarifierForUser, AnAdministratorUsesTheOwnClarifierEverybodyElseTheServers) {
  testing::ScopedEnv env;
  env.set("BRISEL_CLARIFIER_KEY", "  k3y \n");
  Config config;
  config.clarifier = ClarifierSettings{"mine", "https://own.example", "own-model"};
  const auto own = make_own_clarifier(config);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->key(), "k3y");
  EXPECT_EQ(own->endpoint(), "https://own.example");
  env.set("BRISEL_CLARIFIER_KEY", " ");
  EXPECT_FALSE(make_own_clarifier(config));
  env.set("BRISEL_CLARIFIER_KEY", "k3y");
  EXPECT_FALSE(make_own_clarifier(Config{}));

  const auto server = std::make_shared<core::Clarifier>("https://server.example", "s", "server-model");
  AppState state;  // a library on this computer: the person is its administrator
  EXPECT_EQ(clarifier_for_user(state), nullptr);
  state.server_clarifier.set(server);
  EXPECT_EQ(clarifier_for_user(state), server);
  state.own_clarifier.set(own);
  EXPECT_EQ(clarifier_for_user(state), own);

  state.api = testing::client_signed_in(true);
  state.account.set(AuthUser{"1", "a@b.c", "A", AccountRole::User});
  EXPECT_EQ(clarifier_for_user(state), server);
  state.account.set(AuthUser{"1", "a@b.c", "A", AccountRole::Administrator});
  EXPECT_EQ(clarifier_for_user(state), own);
}

}  // namespace
}  // namespace doskel::app
