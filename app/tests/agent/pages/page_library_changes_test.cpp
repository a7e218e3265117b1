// A page that changes the app library asks the person first, whatever the
// App library connector would let the model do: any page, a gallery one
// too, could otherwise rewrite every app. The real connector, the real
// library file and the state's saved connector settings.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/agent/approval/connector_approval.hpp"
#include "app/setup/app_state_setup.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/state/events/events.hpp"
#include "app/commands/widget_call_commands.hpp"
#include "core/connectors/connector_list.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

// Sends page calls through the dispatcher to the built-in connectors and records each approval
// card's text and origin before answering it with `decision`.
class PageLibraryChanges : public testing::CommandFixture {
 protected:
  PageLibraryChanges() {
    env.set("BRISEL_HOME", home.path().string());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    // A constructor cannot use gtest's ASSERT macros, which return from the function, so setup
    // failures are reported with EXPECT.
    EXPECT_TRUE(opened);
    state.store = *opened;
    install_connector_settings(state);
    // With write access saved, the connector itself would allow a change, so a card in these tests
    // comes from the rule for pages.
    EXPECT_TRUE(state.store->set_connector_values("apps", {{"access", "Read and write", false}}));
    register_widget_call_command(dispatcher, {.connectors = &core::connectors::builtin_connectors()});
    listener_ = event_hub().listen("approval://request", [this](const json& card) {
      {
        // The lock covers just the two lists and is released before the card is answered, so it is
        // not held while the waiting call is let go on.
        std::lock_guard lock(mutex);
        details.push_back(card["detail"].get<std::string>());
        origins.push_back(card["origin"].get<std::string>());
      }
      resolve_approval_body(state, card["id"].get<std::string>(), decision);
    });
  }
  ~PageLibraryChanges() override { event_hub().unlisten(listener_); }

  testing::Answer page_call(const std::string& page, const std::string& method, const json& args) {
    return call("widget_call", with_token({{"task", 3}, {"page", page}, {"method", method}, {"args", args}}));
  }
  // No version is named, which gives the app's current HTML: after a save this is the edited text.
  std::string html_of(std::int64_t app) { return state.store->app_source(app, std::nullopt).value()->html; }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  // Atomic because the test changes it while the listener may read it from another thread.
  std::atomic<ApprovalDecision> decision{ApprovalDecision::Session};
  std::mutex mutex;
  std::vector<std::string> details;
  std::vector<std::string> origins;
  EventHub::ListenerId listener_;
};

TEST_F(PageLibraryChanges, APagesSaveIsShownAndASessionAnswerHoldsForThatPageAlone) {
  const auto app = state.store->insert_app("a clock", "Clock", "<p>clock</p>", "p", "m", "en");
  ASSERT_TRUE(app);
  // 1500 letters and 7 bytes of tags make 1507 bytes, which the card shows as 2 KB: sizes are
  // rounded up to whole kilobytes. The 10 bytes of `<p>new</p>` further down show as 1 KB for the
  // same reason.
  const std::string edited = "<p>" + std::string(1500, 'x') + "</p>";
  const json save = {{"id", *app}, {"html", edited}, {"request", "Bigger"}};

  const auto first = page_call("page-a", "apps_save", save);
  ASSERT_TRUE(first.ok) << first.value;
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0],
            "Save new HTML (2 KB) as a new version of app #" + std::to_string(*app) + ".\n\nNote: Bigger");
  EXPECT_EQ(origins[0], "widget");
  EXPECT_EQ(html_of(*app), edited);

  // The same page again: its session answer holds. Reads never ask.
  ASSERT_TRUE(page_call("page-a", "apps_restore", {{"id", *app}, {"version", 1}}).ok);
  ASSERT_TRUE(page_call("page-b", "apps_list", json::object()).ok);
  // Still the one card from the save: the restore used page-a's session answer, and page-b's list
  // is a read.
  EXPECT_EQ(details.size(), 1u);

  // Another page is asked for itself; a denial changes nothing.
  decision = ApprovalDecision::Deny;
  EXPECT_EQ(page_call("page-b", "apps_create", {{"title", "T"}, {"html", "<p>new</p>"}}).value,
            "The user denied this action.");
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[1], "Add the app \"T\" (1 KB) to the library.");
  // Just the clock is left, so the denied create was stopped before it reached the library.
  EXPECT_EQ(state.store->app_infos("", 10)->size(), 1u);
}

TEST_F(PageLibraryChanges, TheModelsCallsAndAReadOnlyLibraryNeedNoCard) {
  const auto& registry = connector_registry(state);
  const sysop::ConnectorCall save{"apps",
                                  "apps_save",
                                  "Change an app",
                                  core::connectors::ToolAccess::Change,
                                  {{"id", 1}, {"html", "<p></p>"}}};
  const sysop::ConnectorCall list{"apps", "apps_list", "Read the app library",
                                  core::connectors::ToolAccess::Read, json::object()};
  EXPECT_TRUE(connector_approval_options(state, registry).allowed_without_asking(save));
  // The last argument marks the call as a page's. It takes away the free pass for the same change
  // the line above allows, while the read below keeps its own.
  EXPECT_FALSE(connector_approval_options(state, registry, true).allowed_without_asking(save));
  EXPECT_TRUE(connector_approval_options(state, registry, true).allowed_without_asking(list));

  // Read only, a page's save changes nothing: it is refused without a card.
  ASSERT_TRUE(state.store->set_connector_values("apps", {{"access", "Read only", false}}));
  // The setting was written straight to the store, so connector state cached under the earlier
  // access has to be dropped before the next call.
  state.clear_connector_state_cache();
  // The library holds no app #1 either, yet the answer is about access: the read-only check comes
  // before the app is looked up.
  EXPECT_EQ(page_call("page-a", "apps_save", {{"id", 1}, {"html", "<p></p>"}}).value,
            "The App library connector is read only. Ask the user to set Access to \"Read and write\" in "
            "/connectors.");
  EXPECT_TRUE(details.empty());
}

}  // namespace
}  // namespace doskel::app
