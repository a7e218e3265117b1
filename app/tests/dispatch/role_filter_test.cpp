#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch/role_filter.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/test_state.hpp"

namespace doskel::app {
namespace {

constexpr const char* kModel = "Your account has no access to the model.";
constexpr const char* kApps = "Your account cannot change apps.";
constexpr const char* kTools = "Your account cannot use the Tools menu.";
constexpr const char* kAdminModel = "Only an administrator can change the model.";
constexpr const char* kAdmin = "Only an administrator can do that.";

TEST(RoleFilter, RefusesEachRoleItsLists) {
  // One command from the start and the end of each list, then names in no list.
  struct Row {
    std::string name;
    std::optional<std::string> admin, power, verified, user, guest;
  };
  const std::nullopt_t ok = std::nullopt;
  const std::vector<Row> rows = {
      {"send_message", ok, ok, ok, ok, kModel},
      {"chat_delete", ok, ok, ok, ok, kModel},
      {"import_app_pick", ok, ok, ok, ok, kApps},
      {"set_default_system_prompt", ok, ok, ok, ok, kApps},
      {"open_debug", ok, ok, kTools, kTools, kTools},
      {"set_multitask", ok, ok, kTools, kTools, kTools},
      {"speech_offer", ok, ok, kTools, kTools, kTools},
      {"purge_all_deleted_apps", ok, ok, kTools, kTools, kTools},
      {"login", ok, ok, ok, ok, kModel},
      {"set_effort", ok, ok, ok, ok, kModel},
      {"create_system_prompt", ok, kAdminModel, kAdminModel, kAdminModel, kAdminModel},
      {"test_prompts", ok, kAdminModel, kAdminModel, kAdminModel, kAdminModel},
      {"export_gallery_zip", ok, kAdmin, kAdmin, kAdmin, kAdmin},
      {"get_status", ok, ok, ok, ok, ok},
      {"Send_message", ok, ok, ok, ok, ok},
      {"send_message ", ok, ok, ok, ok, ok},
  };
  for (const auto& row : rows) {
    const std::optional<std::string> expected[] = {row.admin, row.power, row.verified, row.user, row.guest};
    for (std::uint8_t role = 0; role <= 4; ++role) {
      const auto got = command_refusal(role, row.name);
      EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, expected[role])
          << row.name << " for role " << int(role);
    }
  }
}

TEST(RoleFilter, RoleComesFromTheSignedInAccountOfAServerLibrary) {
  AppState state;
  EXPECT_EQ(effective_role(state), 0);  // a local library
  state.account.set(AuthUser{"u", "", "", AccountRole::Guest});
  EXPECT_EQ(effective_role(state), 0);

  testing::sign_in(state, std::nullopt);
  EXPECT_EQ(effective_role(state), kNoAccount);
  for (auto role : {AccountRole::Administrator, AccountRole::PowerUser, AccountRole::VerifiedUser,
                    AccountRole::User, AccountRole::Guest}) {
    testing::sign_in(state, role);
    EXPECT_EQ(effective_role(state), static_cast<std::uint8_t>(role));
  }
  EXPECT_EQ(read_account_role("administrator"), AccountRole::Administrator);
  EXPECT_EQ(read_account_role("power-user"), AccountRole::PowerUser);
  EXPECT_EQ(read_account_role("verified-user"), AccountRole::VerifiedUser);
  EXPECT_EQ(read_account_role("user"), AccountRole::User);
  EXPECT_EQ(read_account_role("Administrator"), AccountRole::Guest);
  EXPECT_EQ(read_account_role(""), AccountRole::Guest);
}

}  // namespace
}  // namespace doskel::app
