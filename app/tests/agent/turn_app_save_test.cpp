/*
 * Checks how a turn's page is shown on screen and kept in the library, calling save_turn_app
 * directly or through render_to_screen against a real SQLite file. The turn tests set fields of
 * the turn, make the call, then read back screen_app, the stored versions and the events sent.
 * screen_app carries state from one call to the next: while it is set a page refines that app,
 * otherwise a new app is made and screen_app names it. An EventLog has to exist before the call,
 * since it records only what is sent while it listens.
 */
#include "app/agent/turn/turn_app_save.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/test_state.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "core/llm/provider.hpp"
#include "turn_fixture.hpp"

namespace doskel::app {
namespace {

using core::llm::ChatMessage;
using core::llm::ContentPart;
using core::llm::Provider;
using core::llm::Role;
using testing::EventLog;
using TurnAppSave = testing::TurnFixture;

core::llm::ModelEndpoint endpoint(Provider provider) {
  core::llm::ModelEndpoint e;
  e.provider = provider;
  e.model = "model-x";
  return e;
}

TEST_F(TurnAppSave, ARefinedAppKeepsItsTitleAndGetsARefinedVersion) {
  auto custom = core::llm::parse_provider("custom:Lab");
  ASSERT_TRUE(custom);
  turn.endpoint = endpoint(*custom);
  std::int64_t id = add_app("Budget", "<p>v1</p>");
  turn.screen_app = CurrentApp{id, "Budget"};
  turn.request = "add a chart";

  // Both a title argument and a <title> in the page are offered here, and both lose to the title
  // the app already has.
  save_turn_app(turn, std::string("Something else"), "<title>Other</title><p>v2</p>");

  ASSERT_TRUE(turn.screen_app);
  EXPECT_EQ(turn.screen_app->id, id);
  EXPECT_EQ(turn.screen_app->title, "Budget");
  auto versions = state.store->versions(id);
  ASSERT_TRUE(versions && *versions);
  // Versions come newest first, so front() is the one just saved and not the "<p>v1</p>" that
  // add_app stored.
  const auto& newest = (*versions)->versions.front();
  EXPECT_EQ(newest.kind, "refined");
  // A custom provider is stored by its label alone: "custom:Lab" becomes "Lab".
  EXPECT_EQ(newest.provider, "Lab");
  EXPECT_EQ(newest.model, "model-x");
  EXPECT_EQ(version_provider_id(Provider(Provider::Kind::OpenCodeGo)), "opencode-go");
}

TEST_F(TurnAppSave, AnAppDeletedMeanwhileBecomesANewAppWithTheWholeChain) {
  turn.endpoint = endpoint(Provider(Provider::Kind::Anthropic));
  std::int64_t id = add_app("Budget", "<p>v1</p>");
  // From here the id in screen_app is stale, which the save finds out only when it asks the store.
  ASSERT_TRUE(state.store->delete_current(id));
  turn.screen_app = CurrentApp{id, "Budget"};
  turn.request = "  add a chart ";

  save_turn_app(turn, std::nullopt, "<p>v2</p>");

  ASSERT_TRUE(turn.screen_app);
  EXPECT_NE(turn.screen_app->id, id);
  auto meta = state.store->meta(turn.screen_app->id);
  ASSERT_TRUE(meta && *meta);
  // The bytes are a UTF-8 right arrow. add_app stores the title as the prompt too, so the chain
  // starts with "Budget", and the request joins it without the spaces around it.
  EXPECT_EQ((*meta)->prompt, "Budget \xE2\x86\x92 add a chart");
}

TEST_F(TurnAppSave, AnyOtherStoreErrorKeepsThePageAndMakesNoSecondApp) {
  std::int64_t id = add_app("Budget", "<p>v1</p>");
  // A completed app refuses a new version. That is a different error from a missing app, so the
  // save must not fall back to creating one.
  ASSERT_TRUE(state.store->set_app_completed(id, true));
  turn.screen_app = CurrentApp{id, "Budget"};
  turn.request = "add a chart";
  ::testing::internal::CaptureStderr();
  save_turn_app(turn, std::nullopt, "<p>v2</p>");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Only the fixed start is compared, because the store's own message follows it.
  EXPECT_TRUE(err.starts_with("Brisel: could not save app to the library: ")) << err;
  EXPECT_EQ(turn.screen_app->id, id);
  auto apps = state.store->list_apps();
  ASSERT_TRUE(apps);
  EXPECT_EQ(apps->size(), 1u);
}

TEST_F(TurnAppSave, APageFromTheAnswerIsShownSavedAndTakesTheWaitingCitations) {
  EventLog renders("agent://render");
  turn.request = "a timer";
  turn.language = "en";
  // Citations wait on the turn as raw JSON text until a saved app takes them, and they are stored
  // unchanged.
  turn.citations = R"([{"title":"Source","url":"https://example.org"}])";
  ASSERT_TRUE(render_to_screen(turn, "<html><title>Timer</title><body>t</body></html>"));

  ASSERT_EQ(renders.payloads().size(), 1u);
  // The event's title is empty because render_to_screen got none, while the saved app below takes
  // "Timer" from the page's <title>.
  EXPECT_EQ(renders.payloads()[0]["title"], "");
  // The event carries an id and not the HTML; the page itself is fetched from state.pages by that
  // id.
  EXPECT_EQ(state.pages.page_html(renders.payloads()[0]["id"]),
            "<html><title>Timer</title><body>t</body></html>");
  ASSERT_TRUE(turn.screen_app);
  EXPECT_EQ(turn.screen_app->title, "Timer");
  auto versions = state.store->versions(turn.screen_app->id);
  ASSERT_TRUE(versions && *versions);
  EXPECT_EQ((*versions)->prompt, "a timer");
  EXPECT_EQ((*versions)->versions.front().kind, "created");
  EXPECT_EQ(state.store->app_citations(turn.screen_app->id).value(),
            std::optional<std::string>(R"([{"title":"Source","url":"https://example.org"}])"));
  // Handing the citations over clears them, so a later page of the same turn doesn't get them a
  // second time.
  EXPECT_FALSE(turn.citations);
}

// The window keeps a page's storage under its app: a new page names no app
// until it is saved, a refined one names its app at once.
TEST_F(TurnAppSave, TheWindowLearnsWhichAppThePageIs) {
  EventLog renders("agent://render");
  EventLog saved("agent://saved");
  turn.request = "a timer";
  ASSERT_TRUE(render_to_screen(turn, "<html><title>Timer</title><body>t</body></html>"));
  ASSERT_EQ(renders.payloads().size(), 1u);
  EXPECT_FALSE(renders.payloads()[0].contains("app"));
  ASSERT_TRUE(turn.screen_app);
  // Kept now, so the second render can be compared with the app the first one created.
  const std::int64_t id = turn.screen_app->id;
  EXPECT_EQ(saved.payloads(),
            (std::vector<nlohmann::json>{
                {{"id", renders.payloads()[0]["id"]}, {"app", id}, {"task", turn.task_id}}}));

  turn.request = "make it blue";
  // screen_app is still set from the first render, so this page refines the same app and its
  // render event can name it before the save.
  ASSERT_TRUE(render_to_screen(turn, "<html><title>Timer</title><body>blue</body></html>"));
  ASSERT_EQ(renders.payloads().size(), 2u);
  EXPECT_EQ(renders.payloads()[1]["app"], id);
  ASSERT_EQ(saved.payloads().size(), 2u);
  EXPECT_EQ(saved.payloads()[1]["app"], id);
}

TEST_F(TurnAppSave, AGuestWithoutALibraryAppGetsNothingShownOrSaved) {
  testing::sign_in(state, AccountRole::Guest);
  EventLog renders("agent://render");
  EXPECT_FALSE(render_to_screen(turn, "<html><body>x</body></html>"));
  // Called directly as well, since the save has to refuse a guest on its own and not rely on
  // render_to_screen having stopped first.
  save_turn_app(turn, std::nullopt, "<p>x</p>");
  EXPECT_TRUE(renders.payloads().empty());
  EXPECT_TRUE(state.store->list_apps()->empty());
}

TEST_F(TurnAppSave, AShellTurnShowsThePageButKeepsNothing) {
  turn.shell = true;
  turn.citations = "[]";
  EXPECT_TRUE(render_to_screen(turn, "<html><body>x</body></html>"));
  EXPECT_TRUE(state.store->list_apps()->empty());
  // No app was saved to take the citations, so they stay on the turn.
  EXPECT_TRUE(turn.citations);
}

TEST(DropUnansweredRequest, OnlyALoneRequestIsTakenBack) {
  ChatMessage request{{ContentPart::text("hi")}, Role::User};
  ChatMessage answer{{ContentPart::text("hello")}, Role::Assistant};
  std::vector<ChatMessage> lone{request};
  drop_unanswered_request(lone, 0);
  EXPECT_TRUE(lone.empty());
  std::vector<ChatMessage> answered{request, answer};
  // The request stands at position 0 in both lists. With nothing after it, it is removed; with an
  // answer behind it, both messages stay.
  drop_unanswered_request(answered, 0);
  EXPECT_EQ(answered.size(), 2u);
}

}  // namespace
}  // namespace doskel::app
