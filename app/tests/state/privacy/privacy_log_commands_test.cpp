#include <gtest/gtest.h>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/tests/support/command_fixture.hpp"
#include "app/commands/privacy_log_commands.hpp"
#include "app/state/events/task_events.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "core/privacy/privacy_slot.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

class PrivacyOn final : public ConnectorPrivacy {
 public:
  bool sql_connector_privacy_on(std::string_view id) const override { return id == "postgres"; }
};

class PrivacyLogCommands : public testing::CommandFixture {
 protected:
  PrivacyLogCommands() {
    register_privacy_log_commands(dispatcher);
    dispatcher.register_state(state);
    store::SealKey key;
    key.fill(3);
    vault_set_key(state.vault, key);
    install_app_privacy(privacy_access_for(state.vault, home / "privacy.sqlite"));
  }
  ~PrivacyLogCommands() override { uninstall_app_privacy(); }
  json log(const std::string& name, json args = json::object()) {
    auto answer = call(name, with_token(std::move(args)));
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }

  doskel::testing::TempDir home;
};

TEST_F(PrivacyLogCommands, ListSearchRevealAndClearOverWhatWasSent) {
  EXPECT_EQ(log("privacy_log").dump(), R"({"entries":[],"keep_days":30,"on":false,"total":{}})");
  auto scrubbed = app_privacy_scrub("Send it to ana.lima@example.com, Ana Lima");
  ASSERT_TRUE(scrubbed) << scrubbed.error();
  EXPECT_EQ(scrubbed->find("ana.lima@"), std::string::npos);
  app_privacy_log(4, "request", "", "openai/gpt-x", *scrubbed);

  state.connectors = std::make_shared<PrivacyOn>();
  const json list = log("privacy_log");
  EXPECT_EQ(list["on"], true);
  ASSERT_EQ(list["entries"].size(), 1u);
  EXPECT_EQ(list["entries"][0]["counts"], json({{"email", 1}}));
  const auto id = list["entries"][0]["id"];
  EXPECT_EQ(log("privacy_log_search", {{"query", "  ANA.LIMA "}}), json::array({id}));

  const json hidden = log("privacy_log_entry", {{"id", id}, {"reveal", false}});
  EXPECT_EQ(hidden["parts"][1]["real"], false);
  EXPECT_EQ(log("privacy_log_entry", {{"id", id}, {"reveal", true}})["parts"][1]["text"],
            "ana.lima@example.com");

  EXPECT_EQ(log("privacy_log_clear"), nullptr);
  EXPECT_TRUE(log("privacy_log")["entries"].empty());
  const auto gone = call("privacy_log_entry", with_token({{"id", id}, {"reveal", true}}));
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "That log entry is no longer kept.");
  // The placeholders outlive the log.
  EXPECT_EQ(app_privacy_reveal(*scrubbed), "Send it to ana.lima@example.com, Ana Lima");
}

TEST_F(PrivacyLogCommands, TaskEventsShowRealValuesButKeepIdsAndTheTaskNumber) {
  auto scrubbed = app_privacy_scrub("ana.lima@example.com");
  ASSERT_TRUE(scrubbed);
  testing::Heard heard("test://privacy");
  ASSERT_TRUE(
      emit_task_event(9, "test://privacy", {{"id", *scrubbed}, {"text", "Hi " + *scrubbed}, {"task", 2}}));
  ASSERT_TRUE(emit_task_text_event(9, "test://privacy", "text", "to " + *scrubbed));
  const auto payloads = heard.payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], json({{"id", *scrubbed}, {"text", "Hi ana.lima@example.com"}, {"task", 9}}));
  EXPECT_EQ(payloads[1], json({{"text", "to ana.lima@example.com"}, {"task", 9}}));

  // With the vault locked the events still go out, placeholders and all.
  core::privacy::privacy_store_set_path(core::privacy::lock_privacy_store().slot(), home / "closed.sqlite");
  vault_set_key(state.vault, std::nullopt);
  ASSERT_TRUE(emit_task_event(9, "test://privacy", {{"text", *scrubbed}}));
  EXPECT_EQ(heard.payloads().back(), json({{"text", *scrubbed}, {"task", 9}}));
}

}  // namespace
}  // namespace doskel::app
