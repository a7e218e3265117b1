/*
 * Calls the App library connector's "apps_create" tool as a guest, against a SQLite library in a
 * temporary directory. Asking for an app that is already stored returns its id with `created`
 * false, while asking for a new one fails with a message that points to /discover. Counting the
 * stored apps at the end shows that neither call added a row.
 */
#include "app/agent/tools/exec/tool_call_place.hpp"
#include "core/connectors/app_library/app_library_connector.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/test_state.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

// The App library connector run with this process's place, as a turn runs it.
Result<nlohmann::ordered_json> run_app_library_tool(AppState& state, const std::string& tool,
                                                    const json& args) {
  return core::AppLibraryConnector().run_tool_call_in(tool_call_place(state), tool, {}, args);
}

TEST(AppLibraryTool, AGuestFindsAnExistingAppButCannotAddOne) {
  doskel::testing::TempDir home;
  AppState state;
  auto opened = store::SqliteStore::open((home.path() / "library.sqlite").string());
  ASSERT_TRUE(opened) << opened.error().message;
  state.store = *opened;
  // Inserted straight into the store before the guest signs in, so the first tool call has
  // something to find.
  auto existing = state.store->insert_app("Clock", "Clock", "<p>clock</p>", "anthropic", "m", "en");
  ASSERT_TRUE(existing);
  testing::sign_in(state, AccountRole::Guest);

  // Title and HTML both equal the stored app's, so the call resolves to that app instead of
  // needing the right to create.
  auto found = run_app_library_tool(state, "apps_create", {{"title", "Clock"}, {"html", "<p>clock</p>"}});
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ((*found)["id"], *existing);
  EXPECT_EQ((*found)["created"], false);

  auto refused = run_app_library_tool(state, "apps_create", {{"title", "Timer"}, {"html", "<p>timer</p>"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Your account cannot create new apps. Open one from /discover to use or change it.");
  auto listed = state.store->app_infos("", 10);
  ASSERT_TRUE(listed);
  // The listing allows up to 10 rows, so a second app would show up here as a count of 2.
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace doskel::app
