// Nothing personal leaves by a side door: the side panel's and a page's
// questions, with the real privacy store, send placeholders only to the
// provider double on 127.0.0.1, show the person real values, log one entry
// each, and write no address to standard error.
#include <gtest/gtest.h>

#include "app/tests/agent/anthropic_stream.hpp"
#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/provider_double_setup.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/commands/chat/chat_ask_commands.hpp"
#include "app/commands/chat_commands.hpp"
#include "app/commands/privacy_log_commands.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "core/tests/support/provider_double.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

constexpr std::string_view kAddress = "ana.lima@example.com";

class NoLeak : public testing::CommandFixture {
 protected:
  NoLeak() {
    testing::use_provider_double(env, state, home.path(), provider.base_url());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    store::SealKey key;
    key.fill(5);
    vault_set_key(state.vault, key);
    install_app_privacy(privacy_access_for(state.vault, home / "privacy.sqlite"));
    // The double listens on this computer, where privacy would not apply.
    ModelPrivacy privacy = app_model_privacy();
    privacy.applies = [](const AppState&, const core::llm::ModelEndpoint&) { return true; };
    register_chat_commands(dispatcher);
    register_chat_ask_commands(dispatcher, privacy);
    register_privacy_log_commands(dispatcher);
    dispatcher.register_state(state);
  }
  ~NoLeak() override { uninstall_app_privacy(); }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  doskel::testing::ProviderDouble provider;
};

TEST_F(NoLeak, QuestionsSendPlaceholdersLogThemAndShowRealValues) {
  auto placeholder = app_privacy_scrub(kAddress);
  ASSERT_TRUE(placeholder) << placeholder.error();
  provider.answer(testing::text_reply({"Reply to ", *placeholder}));
  provider.answer(testing::text_reply({"Reply to ", *placeholder}));

  ::testing::internal::CaptureStderr();
  const auto chat = call("chat_ask", with_token({{"task", 3},
                                                 {"screen", nullptr},
                                                 {"question", "Who is " + std::string(kAddress) + "?"},
                                                 {"language", nullptr}}));
  const auto page = call("widget_ask", with_token({{"task", 3},
                                                   {"prompt", "Write to " + std::string(kAddress)},
                                                   {"system", nullptr},
                                                   {"language", nullptr}}));
  const std::string errors = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(chat.ok) << chat.value;
  ASSERT_TRUE(page.ok) << page.value;
  EXPECT_EQ(chat.value, "Reply to " + std::string(kAddress));
  EXPECT_EQ(page.value, "Reply to " + std::string(kAddress));
  ASSERT_EQ(provider.requests().size(), 2u);
  for (const auto& seen : provider.requests()) {
    EXPECT_EQ(seen.body.find("ana.lima"), std::string::npos) << seen.body;
    EXPECT_NE(seen.body.find(*placeholder), std::string::npos);
  }
  EXPECT_EQ(errors.find("ana.lima"), std::string::npos) << errors;

  const auto list = call("privacy_log", with_token());
  ASSERT_TRUE(list.ok) << list.value;
  ASSERT_EQ(list.value["entries"].size(), 2u);
  EXPECT_EQ(list.value["entries"][0]["kind"], "app");
  EXPECT_EQ(list.value["entries"][1]["kind"], "chat");
  for (const auto& entry : list.value["entries"]) EXPECT_EQ(entry["counts"], json({{"email", 1}}));
}

}  // namespace
}  // namespace doskel::app
