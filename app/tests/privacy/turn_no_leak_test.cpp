// A whole turn under privacy, against the provider double: the model gets
// placeholders only, the person's streamed answer shows the real value, and
// the request is logged once with what it withheld.
#include <gtest/gtest.h>

#include "../agent/anthropic_stream.hpp"
#include "../agent/turn_task_fixture.hpp"
#include "../support/provider_double_setup.hpp"
#include "../support/scoped_env.hpp"
#include "app/privacy/app_privacy.hpp"
#include "app/vault/vault_state.hpp"
#include "core/privacy/privacy_log_view.hpp"
#include "support/provider_double.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

// Turns privacy on for the connector id "sqlite" and off for any other id.
class SqlitePrivacyOn final : public ConnectorPrivacy {
 public:
  bool sql_connector_privacy_on(std::string_view id) const override { return id == "sqlite"; }
};

// A turn fixture whose provider is the double, with a vault key set and the privacy store in the
// test's home. The destructor uninstalls the process's privacy access, so a later test does not
// inherit it.
class TurnNoLeak : public testing::TurnTaskFixture {
 protected:
  TurnNoLeak() {
    // The double listens on 127.0.0.1; its IPv4-mapped address reaches it
    // while counting as another computer, so privacy applies.
    const std::string mapped =
        "http://[::ffff:127.0.0.1]:" + provider.base_url().substr(provider.base_url().rfind(':') + 1);
    testing::use_provider_double(env, state, home.path(), mapped);
    state.connectors = std::make_shared<SqlitePrivacyOn>();
    store::SealKey key;
    key.fill(6);
    vault_set_key(state.vault, key);
    install_app_privacy(privacy_access_for(state.vault, home / "privacy.sqlite"));
    services = default_turn_services();
  }
  ~TurnNoLeak() override { uninstall_app_privacy(); }

  testing::ScopedEnv env;
  doskel::testing::ProviderDouble provider;
};

TEST_F(TurnNoLeak, TheModelSeesPlaceholdersAndThePersonTheAddress) {
  // Scrubbing the address first tells the test which placeholder to expect; the turn has to reuse
  // the same one for the same address.
  auto placeholder = app_privacy_scrub("ana.lima@example.com");
  ASSERT_TRUE(placeholder) << placeholder.error();
  provider.answer(testing::text_reply({"I will write to ", *placeholder, " today."}));
  testing::Heard deltas("agent://delta");
  ::testing::internal::CaptureStderr();
  run(request("Write a note to ana.lima@example.com"));
  const std::string errors = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(provider.requests().empty());
  // The search is for `ana.lima` and not the whole address, so a partly hidden one would be found
  // too.
  for (const auto& seen : provider.requests()) EXPECT_EQ(seen.body.find("ana.lima"), std::string::npos);
  EXPECT_NE(provider.requests()[0].body.find(*placeholder), std::string::npos);
  // The deltas are joined before comparing, since the answer may be cut into pieces anywhere.
  std::string streamed;
  for (const auto& payload : deltas.payloads()) streamed += payload["text"].get<std::string>();
  EXPECT_EQ(streamed, "I will write to ana.lima@example.com today.");
  EXPECT_EQ(errors.find("ana.lima"), std::string::npos) << errors;
  for (const auto& event : debug_recorder()->backlog())
    EXPECT_EQ(event.dump().find("ana.lima"), std::string::npos) << event.dump();

  auto log = core::privacy::privacy_log_list(*app_privacy_access(), true);
  ASSERT_TRUE(log) << log.error();
  // One entry for the whole turn: the scrub made before it adds none, and the single address
  // counts as one email.
  ASSERT_EQ((*log)["entries"].size(), 1u);
  EXPECT_EQ((*log)["entries"][0]["kind"], "request");
  EXPECT_EQ((*log)["entries"][0]["counts"], json({{"email", 1}}));
}

}  // namespace
}  // namespace doskel::app
