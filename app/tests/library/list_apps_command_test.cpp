/*
 * Checks the `list_apps` command from dispatcher to store: apps are inserted directly into the
 * store, then listed with the session token and compared as JSON. The cases cover live and deleted
 * apps, an empty library and a wrong token.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../agent/turn_task_fixture.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "app/library/list_apps_command.hpp"

namespace doskel::app::testing {
namespace {

class ListApps : public TurnTaskFixture {
 protected:
  ListApps() : dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    register_list_apps_command(dispatcher);
  }

  Answer list() { return call_and_wait(dispatcher, "list_apps", {{"token", state.session_token}}); }

  Dispatcher dispatcher;
};

TEST_F(ListApps, AnswersEveryLiveAppWithItsWholeChain) {
  auto tea = state.store->insert_app("a tea timer \u2192 with presets", "Tea timer", "<p>t</p>", "local",
                                     "m1", "en");
  auto plants = state.store->insert_app("a plant log", "Plant log", "<p>p</p>", "local", "m1", "en");
  auto gone = state.store->insert_app("a clock", "Clock", "<p>c</p>", "local", "m1", "en");
  ASSERT_TRUE(tea && plants && gone);
  // Deleted before the listing, so three inserts must give two entries.
  ASSERT_TRUE(state.store->delete_app(*gone));

  const Answer answer = list();

  ASSERT_TRUE(answer.ok) << answer.value;
  ASSERT_EQ(answer.value.size(), 2u);
  // Collected by title, so the test does not depend on the order of the listing. The prompt has to
  // keep the part after the arrow.
  std::map<std::string, std::string> chains;
  for (const auto& app : answer.value) chains[app["title"]] = app["prompt"];
  EXPECT_EQ(chains, (std::map<std::string, std::string>{{"Tea timer", "a tea timer \u2192 with presets"},
                                                        {"Plant log", "a plant log"}}));
  // Title and prompt are missing from these keys because the loop above has already read them.
  for (const char* key : {"id", "use_count", "created_at", "last_used_at", "language", "public", "downloaded",
                          "category", "design_system", "completed"})
    EXPECT_TRUE(answer.value[0].contains(key)) << key;
}

TEST_F(ListApps, AnEmptyLibraryIsAnEmptyListAndAWrongTokenIsRefused) {
  const Answer empty = list();
  ASSERT_TRUE(empty.ok) << empty.value;
  // An empty library answers with an array, not null, so a caller can loop over it without a
  // special case.
  EXPECT_EQ(empty.value, nlohmann::json::array());

  // Calls the dispatcher directly because `list` would fill in the right token.
  const Answer refused = call_and_wait(dispatcher, "list_apps", {{"token", "wrong"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "unauthorized");
}

}  // namespace
}  // namespace doskel::app::testing
