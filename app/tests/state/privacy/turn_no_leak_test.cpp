// A whole turn under privacy, against the provider double: the model gets
// placeholders only, the person's streamed answer shows the real value, and
// the request is logged once with what it withheld.
#include <gtest/gtest.h>

#include "app/tests/agent/anthropic_stream.hpp"
#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/tests/support/provider_double_setup.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "core/openui/app_on_screen.hpp"
#include "core/privacy/privacy_log_view.hpp"
#include "core/tests/support/provider_double.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

class SqlitePrivacyOn final : public ConnectorPrivacy {
 public:
  bool sql_connector_privacy_on(std::string_view id) const override { return id == "sqlite"; }
};

class TurnNoLeak : public testing::TurnTaskFixture {
 protected:
  TurnNoLeak() {
    // The double listens on 127.0.0.1; its IPv4-mapped address reaches it
    // while counting as another computer, so privacy applies.
    testing::use_provider_double(env, state, home.path(), remote_url());
    state.connectors = std::make_shared<SqlitePrivacyOn>();
    store::SealKey key;
    key.fill(6);
    vault_set_key(state.vault, key);
    install_app_privacy(privacy_access_for(state.vault, home / "privacy.sqlite"));
    services = default_turn_services();
  }
  ~TurnNoLeak() override { uninstall_app_privacy(); }

  std::string remote_url() const {
    return "http://[::ffff:127.0.0.1]:" + provider.base_url().substr(provider.base_url().rfind(':') + 1);
  }
  void use_model_at(const std::string& url) {
    state.config.with([&](Config& config) { config.providers["anthropic"].base_url = url; });
  }

  testing::ScopedEnv env;
  doskel::testing::ProviderDouble provider;
};

TEST_F(TurnNoLeak, TheModelSeesPlaceholdersAndThePersonTheAddress) {
  auto placeholder = app_privacy_scrub("ana.lima@example.com");
  ASSERT_TRUE(placeholder) << placeholder.error();
  provider.answer(testing::text_reply({"I will write to ", *placeholder, " today."}));
  testing::Heard deltas("agent://delta");
  ::testing::internal::CaptureStderr();
  run(request("Write a note to ana.lima@example.com"));
  const std::string errors = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(provider.requests().empty());
  for (const auto& seen : provider.requests()) EXPECT_EQ(seen.body.find("ana.lima"), std::string::npos);
  EXPECT_NE(provider.requests()[0].body.find(*placeholder), std::string::npos);
  std::string streamed;
  for (const auto& payload : deltas.payloads()) streamed += payload["text"].get<std::string>();
  EXPECT_EQ(streamed, "I will write to ana.lima@example.com today.");
  EXPECT_EQ(errors.find("ana.lima"), std::string::npos) << errors;
  for (const auto& event : debug_recorder()->backlog())
    EXPECT_EQ(event.dump().find("ana.lima"), std::string::npos) << event.dump();

  auto log = core::privacy::privacy_log_list(*app_privacy_access(), true);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ((*log)["entries"].size(), 1u);
  EXPECT_EQ((*log)["entries"][0]["kind"], "request");
  EXPECT_EQ((*log)["entries"][0]["counts"], json({{"email", 1}}));
}

// Each row puts a person's value somewhere a request is built from; the
// remote model must never read it as written, whichever part carried it.
struct Carrier {
  const char* name;
  const char* secret;
  std::function<void(TurnRequest&)> place;
};

TEST_F(TurnNoLeak, EveryTextOfTheRequestIsScrubbed) {
  auto& t = *this;
  const auto on_screen = [&t](const std::string& html, const std::vector<store::Window>& windows) {
    auto conversation = task_session(t.state, 1)->conversation_state.lock();
    core::openui::record_app_on_screen(conversation->messages, "Open \u201cContacts\u201d", "opened_1",
                                       "opened from a file", "Showed the app.", "Contacts", html, windows);
    conversation->requests.push_back("Open \u201cContacts\u201d");
  };
  const std::vector<Carrier> carriers = {
      {"an earlier message sent to a model on this computer", "ana.lima@example.com",
       [&t](TurnRequest&) {
         t.use_model_at(t.provider.base_url());
         t.provider.answer(testing::text_reply({"Noted."}));
         t.run(t.request("Remember my address ana.lima@example.com"));
         t.use_model_at(t.remote_url());
       }},
      {"the current app's code, opened from a file, at refine", "PT50 0002 0123 1234 5678 9015 4",
       [&on_screen](TurnRequest&) { on_screen("<p>Pay to PT50 0002 0123 1234 5678 9015 4</p>", {}); }},
      {"an app window beside it", "+351 21 123 4567",
       [&on_screen](TurnRequest&) {
         on_screen("<p>Contacts</p>", {store::Window{.title = "Call", .html = "<p>+351 21 123 4567</p>"}});
       }},
      {"a reference app named with /like-app", "rui.costa@example.org",
       [&t](TurnRequest& r) {
         ASSERT_TRUE(t.state.store->insert_app("a card", "Business card", "<p>rui.costa@example.org</p>",
                                               "local", "m1", "en"));
         r.like_apps = {"Business card"};
       }},
      {"the request's notes", "PT50 0002 0123 1234 5678 9015 4",
       [](TurnRequest& r) { r.notes = "\n\nThe attached file says PT50 0002 0123 1234 5678 9015 4."; }},
      {"an earlier tool result", "+351 21 123 4567",
       [&t](TurnRequest&) {
         using core::llm::ChatMessage;
         using core::llm::ContentPart;
         using core::llm::Role;
         auto conversation = task_session(t.state, 1)->conversation_state.lock();
         auto& messages = conversation->messages;
         messages.push_back(ChatMessage{{ContentPart::text("Who called?")}, Role::User});
         messages.push_back(ChatMessage{
             {ContentPart::tool_use("toolu_read", "read_file", {{"path", "calls.txt"}})}, Role::Assistant});
         messages.push_back(ChatMessage{
             {ContentPart::tool_result("toolu_read", "Last caller: +351 21 123 4567")}, Role::User});
         messages.push_back(ChatMessage{{ContentPart::text("The last caller was noted.")}, Role::Assistant});
         conversation->requests.push_back("Who called?");
       }},
  };
  for (const Carrier& carrier : carriers) {
    SCOPED_TRACE(carrier.name);
    task_session(state, 1)->conversation_state.lock()->messages.clear();
    TurnRequest r = request("Make it nicer");
    carrier.place(r);
    const std::size_t before = provider.requests().size();
    provider.answer(testing::text_reply({"Done."}));
    run(std::move(r));
    ASSERT_GT(provider.requests().size(), before);
    for (std::size_t i = before; i < provider.requests().size(); ++i)
      EXPECT_EQ(provider.requests()[i].body.find(carrier.secret), std::string::npos)
          << provider.requests()[i].body;
  }
}

}  // namespace
}  // namespace doskel::app
