/*
 * Checks how a turn's statistics turn into a row of the turns table. Tool use is gathered while
 * the turn runs, finish_turn_tool_stats turns it into columns once, and the TurnStats destructor
 * writes the row when the guard is armed and has a model. The tests therefore use nested blocks to
 * decide when a row is written, then read the library file with plain SQL.
 */
#include <gtest/gtest.h>

#include "app/agent/turn/turn_stats.hpp"
#include "turn_task_fixture.hpp"

namespace doskel::app {
namespace {

using testing::Cell;
using testing::json;
using Names = std::vector<std::string>;

class TurnStatsTest : public testing::TurnTaskFixture {
 protected:
  // Callers index the cells by position, so the order of the selected columns must match the
  // numbers used below; ordering by id puts the oldest turn first.
  std::vector<std::vector<Cell>> rows() const {
    return query(
        "SELECT outcome, model, tools_unused, tools_offered, tools_called, tools_granted, tool_requests, "
        "prompt_misses, duration_ms FROM turns ORDER BY id");
  }
};

TEST_F(TurnStatsTest, ToolColumnsFollowWhatWasOfferedAndCalled) {
  struct Case {
    const char* what;
    ToolUseStats use;
    Names misses;
    std::optional<Names> unused;
    Names called;
  };
  const std::vector<LeftOutSection> sections = {
      {"Files", {"file_*"}}, {"Web", {"http_request"}}, {"No tools", {}}, {"Mail", {"mail_send"}}};
  // Unused is offered minus called, kept for a first request only: {render_ui, file_read,
  // http_request} less file_read leaves two. In the third row file_write matches "file_*" and
  // http_request matches exactly, so Files and Web are misses. Mail was not called, and a section
  // without tools cannot be missed.
  const Case cases[] = {
      {"first request: the offered tools never called are unused",
       {{"render_ui", "file_read", "http_request"}, {}, {"file_read"}, true},
       {},
       Names{"render_ui", "http_request"},
       {"file_read"}},
      {"a later request keeps no unused list",
       {{"render_ui", "file_read"}, {}, {"file_read"}, false},
       {},
       std::nullopt,
       {"file_read"}},
      {"a pattern ending in * misses on a called prefix, an exact one on its name",
       {{"render_ui"}, sections, {"file_write", "http_request"}, false},
       {"Files", "Web"},
       std::nullopt,
       {"file_write", "http_request"}},
      {"a tool called twice is listed once",
       {{"render_ui"}, {}, {"render_ui", "file_read", "render_ui"}, true},
       {},
       Names{},
       {"render_ui", "file_read"}},
  };
  for (const auto& c : cases) {
    // Unarmed, so the destructor adds no row and the record can be checked in memory.
    TurnStats stats(state, 7, false);
    stats.tool_use = c.use;
    finish_turn_tool_stats(stats);
    // Finishing empties tool_use, which is what turns a second call into a no-op. The marker added
    // below would be lost if the columns were worked out again.
    EXPECT_FALSE(stats.tool_use) << c.what;
    EXPECT_EQ(stats.record.prompt_misses, c.misses) << c.what;
    EXPECT_EQ(stats.record.tools_unused, c.unused) << c.what;
    EXPECT_EQ(stats.record.tools_offered, c.use.offered) << c.what;
    EXPECT_EQ(stats.record.tools_called, c.called) << c.what;

    // Finished once: a second call leaves the columns as they are.
    stats.record.tools_called->push_back("kept");
    finish_turn_tool_stats(stats);
    EXPECT_EQ(stats.record.tools_called->back(), "kept") << c.what;
  }

  const auto events = debug_events("tool_use");
  // One event per case, although each case finished twice.
  ASSERT_EQ(events.size(), std::size(cases));
  EXPECT_EQ(events[0], (json{{"task", 7},
                             {"called", {"file_read"}},
                             {"misses", json::array()},
                             {"first", true},
                             {"unused", {"render_ui", "http_request"}}}));
  EXPECT_TRUE(events[1]["unused"].is_null());
}

TEST_F(TurnStatsTest, TheGuardWritesOneRowOnlyWhenArmedWithAModel) {
  {
    TurnStats unarmed(state, 1, false);
    unarmed.record.model = "m1";
  }
  { TurnStats no_model(state, 1, true); }
  EXPECT_TRUE(rows().empty());

  {
    // Cancelled before its tools were offered.
    TurnStats stats(state, 1, true);
    // The outcome is left untouched, so the row shows the starting value "cancelled".
    stats.record.model = "m1";
  }
  {
    // Offered its tools and asked for no more.
    TurnStats stats(state, 1, true);
    stats.record.model = "m1";
    stats.record.outcome = "ok";
    // No explicit finish here: the destructor turns this into columns before writing. The last
    // flag is false, so the unused list stays NULL.
    stats.tool_use = ToolUseStats{{"render_ui"}, {}, {}, false};
    // An empty list is stored as "[]", meaning nothing was granted or requested; a list that was
    // never set is stored as NULL.
    stats.record.tools_granted.emplace();
    stats.record.tool_requests.emplace();
  }
  const auto written = rows();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0][0], Cell("cancelled"));
  EXPECT_EQ(written[0][1], Cell("m1"));
  // Columns 2 to 6 are the five tool columns, all NULL because the turn ended before any tools
  // were offered.
  for (int column = 2; column <= 6; ++column) EXPECT_EQ(written[0][column], std::nullopt) << column;
  EXPECT_EQ(written[0][7], std::nullopt);  // no system prompt, no misses column
  EXPECT_GE(std::stoll(*written[0][8]), 0);

  EXPECT_EQ(written[1][0], Cell("ok"));
  EXPECT_EQ(written[1][2], std::nullopt);
  EXPECT_EQ(written[1][3], Cell(R"(["render_ui"])"));
  EXPECT_EQ(written[1][4], Cell("[]"));
  EXPECT_EQ(written[1][5], Cell("[]"));
  EXPECT_EQ(written[1][6], Cell("[]"));
}

TEST_F(TurnStatsTest, AStoreFailureIsOnlyReportedOnStandardError) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(library_path().c_str(), &db), SQLITE_OK);
    // The trigger makes SQLite itself reject each insert into turns, so the failure arises in the
    // real write path and carries a text the test can look for.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER no_turns BEFORE INSERT ON turns BEGIN SELECT RAISE(ABORT, 'disk "
                           "says no'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ::testing::internal::CaptureStderr();
  {
    // The write happens at the closing brace, so capturing has to start before this block and stop
    // after it.
    TurnStats stats(state, 1, true);
    stats.record.model = "m1";
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Brisel: could not record turn statistics: ")) << err;
  // SQLite's own message has to survive into the report, not just the fixed opening words.
  EXPECT_NE(err.find("disk says no"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

}  // namespace
}  // namespace doskel::app
