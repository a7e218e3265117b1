// A page's SQLite calls: the person's own app reads its databases without a
// card, while a page of an app that came from another account is asked
// for every call, a read too. The real connector, library and files.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app/agent/approval/resolve_answers.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/commands/widget_call_commands.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/platform/folders/home_paths.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/state/events/events.hpp"
#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "core/connectors/connector_list.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

class PageSqliteCalls : public testing::CommandFixture {
 protected:
  PageSqliteCalls() {
    env.set("BRISEL_HOME", home.path().string());
    folders::databases_dir();
    database = app_data_dir() / "databases" / "shop.sqlite";
    std::filesystem::create_directories(database.parent_path());
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES (7)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    install_connector_settings(state);
    EXPECT_TRUE(state.store->set_connector_values("sqlite", {{"paths", database.string(), false}}));
    EXPECT_TRUE(state.store->set_connector_enabled("sqlite", true));
    register_widget_call_command(dispatcher, {.connectors = &core::connectors::builtin_connectors()});
    listener_ = event_hub().listen("approval://request", [this](const json& card) {
      details.push_back(card["detail"].get<std::string>());
      resolve_approval_body(state, card["id"].get<std::string>(), ApprovalDecision::Once);
    });
  }
  ~PageSqliteCalls() override { event_hub().unlisten(listener_); }

  std::int64_t app_of(const std::string& provider, const std::string& html = "<p>shop</p>") {
    const auto app = state.store->insert_app("a shop", "Shop", html, provider, "m", "en");
    EXPECT_TRUE(app);
    return app ? *app : 0;
  }
  std::string page_of(const std::string& provider) {
    return state.pages.register_page(3, "<p>shop</p>", {}, app_of(provider));
  }
  // The page the front end is given for extra window 1 once `html` is put
  // there (or, with `windows_of`, once that app's windows are shown again).
  std::string window_page(const std::string& html, std::optional<std::int64_t> windows_of = std::nullopt) {
    std::string page;
    const auto listener = event_hub().listen(
        "agent://split", [&](const json& split) { page = split["id"].get<std::string>(); });
    core::screen::TiledScreen screen;
    if (windows_of) {
      EXPECT_TRUE(core::screen::screen_put_window(screen, 1, {"Notes", html, false}, std::nullopt, 2));
      emit_screen_windows(state, 3, screen, 1, windows_of);
    } else {
      EXPECT_TRUE(update_screen_windows(state, 3, screen, 1, "Shop", html, std::nullopt, false));
    }
    event_hub().unlisten(listener);
    return page;
  }
  testing::Answer query(const std::string& page) {
    return call("widget_call", with_token({{"task", 3},
                                           {"page", page},
                                           {"method", "sqlite_query"},
                                           {"args", {{"sql", "SELECT a FROM t"}}}}));
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  std::filesystem::path database;
  std::vector<std::string> details;
  EventHub::ListenerId listener_;
};

TEST_F(PageSqliteCalls, OwnAppsReadFreelyAnotherAccountsAppIsAsked) {
  const auto own = query(page_of("p"));
  ASSERT_TRUE(own.ok) << own.value;
  EXPECT_EQ(json::parse(own.value.dump())["rows"], json::parse(R"([{"a":7}])"));
  EXPECT_TRUE(details.empty());

  const auto shared = query(page_of("shared"));
  ASSERT_TRUE(shared.ok) << shared.value;
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0], "Read the SQLite database:\n\nSELECT a FROM t");
}

// An app in an extra window, or a window that came with an app, is that
// app's page: another account's is asked there too.
TEST_F(PageSqliteCalls, ExtraWindowsAreAskedLikeTheirApp) {
  app_of("shared");
  const auto shown = query(window_page("<p>shop</p>"));
  ASSERT_TRUE(shown.ok) << shown.value;
  ASSERT_EQ(details.size(), 1u);

  const auto with_shared = query(window_page("<p>its notes</p>", app_of("shared", "<p>other</p>")));
  ASSERT_TRUE(with_shared.ok) << with_shared.value;
  EXPECT_EQ(details.size(), 2u);

  const auto own = query(window_page("<p>my notes</p>", app_of("p", "<p>mine</p>")));
  ASSERT_TRUE(own.ok) << own.value;
  EXPECT_EQ(details.size(), 2u);
}

}  // namespace
}  // namespace doskel::app
