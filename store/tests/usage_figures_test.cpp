/*
 * Feeds hand-made rows to usage_report and checks the figures it derives, with no database
 * involved. The first test runs a table of cases over the timing block, where the outcome,
 * from_library and fresh decide which group a turn falls into. The second covers token ratios,
 * outcome counts and the rows that are only renamed on their way into the report.
 */
#include <gtest/gtest.h>

#include "store/report/usage_report.hpp"

namespace doskel::store {
namespace {

using json = nlohmann::json;

// Here ms is the active time itself, so no waiting is subtracted; token counts and started_at keep
// their defaults until a test sets them.
TurnStatRow turn(std::string outcome, bool from_library, bool fresh, std::int64_t ms) {
  TurnStatRow r;
  r.outcome = std::move(outcome);
  r.from_library = from_library;
  r.fresh = fresh;
  r.active_ms = ms;
  r.model = from_library ? "" : "m";
  return r;
}

// The timing figures straight from rows: which turns count as builds,
// refinements and reopenings, and what the library is estimated to save.
TEST(UsageFigures, TimingsFollowTheKindOfTurn) {
  // The three json members are whole expected blocks, so an extra or missing figure in a block
  // fails the case too.
  struct Case {
    const char* name;
    std::vector<TurnStatRow> turns;
    json build;
    json refinement;
    json reopen;
    std::int64_t saved;
  };
  const json no_build = {{"avg", 0}, {"fastest", 0}, {"median", 0}, {"p90", 0}, {"slowest", 0}};
  const json no_refinement = {{"avg", 0}, {"median", 0}, {"p90", 0}};
  const json no_reopen = {{"avg", 0}, {"median", 0}};
  // The median is the upper middle value: 100, 200, 300, 400 gives 300, and 10, 51 gives 51. The
  // average of 10 and 51 is reported as 30, without its half. Savings are the reopenings times the
  // build median, less the time they took: 2 * 300 - 61 = 539.
  const Case cases[] = {
      {"nothing recorded", {}, no_build, no_refinement, no_reopen, 0},
      {"failed and cancelled builds count nowhere",
       {turn("error", false, true, 900), turn("cancelled", false, true, 800),
        turn("refused", false, false, 7)},
       no_build,
       no_refinement,
       no_reopen,
       0},
      {"builds, a refinement and reopenings",
       {turn("ok", false, true, 100), turn("ok", false, true, 300), turn("ok", false, true, 200),
        turn("ok", false, true, 400), turn("ok", false, false, 50), turn("ok", true, false, 10),
        turn("ok", true, false, 51)},
       {{"avg", 250}, {"fastest", 100}, {"median", 300}, {"p90", 400}, {"slowest", 400}},
       {{"avg", 50}, {"median", 50}, {"p90", 50}},
       {{"avg", 30}, {"median", 51}},
       2 * 300 - 61},
      {"reopenings slower than building save nothing",
       {turn("ok", false, true, 10), turn("ok", true, false, 500)},
       {{"avg", 10}, {"fastest", 10}, {"median", 10}, {"p90", 10}, {"slowest", 10}},
       no_refinement,
       {{"avg", 500}, {"median", 500}},
       0},
  };
  // The cases share one test, so the name is printed to tell which one failed.
  for (const auto& c : cases) {
    UsageRows rows;
    rows.turns = c.turns;
    const json timing = usage_report(rows, 0)["timing_ms"];
    EXPECT_EQ(timing["build"], c.build) << c.name;
    EXPECT_EQ(timing["refinement"], c.refinement) << c.name;
    EXPECT_EQ(timing["reopen"], c.reopen) << c.name;
    EXPECT_EQ(timing["estimated_time_saved_by_library"], c.saved) << c.name;
  }
}

TEST(UsageFigures, TokensOutcomesAndLibraryRowsPassThrough) {
  UsageRows rows;
  rows.turns = {turn("ok", false, true, 10), turn("error", false, true, 10),
                turn("refused", false, true, 10)};
  // The hit ratio divides cache reads by input, reads and writes together: 300 / (600 + 300 + 100)
  // = 0.3.
  rows.turns[0].input_tokens = 600;
  rows.turns[1].cache_read = 300;
  rows.turns[2].cache_write = 100;
  rows.turns[0].started_at = 9;
  rows.turns[2].started_at = 5;
  // The values are label, turns, turns from the library and tokens, as the expected by_day entry
  // shows.
  rows.by_day = {{"2024-01-01", 3, 1, 40}};
  rows.most_used = {{"Timer", 4}};
  rows.saved_apps = 2;
  rows.prompts_logged = 8;

  const json report = usage_report(rows, 1234);
  EXPECT_EQ(report["generated_at"], 1234);
  EXPECT_EQ(report["first_turn_at"], 5);  // the oldest turn is the last row
  // A refused turn counts as an error next to the one that failed.
  EXPECT_EQ(report["turns"]["errors"], 2);
  EXPECT_EQ(report["turns"]["ok"], 1);
  EXPECT_EQ(report["tokens"]["cache_hit_ratio"], 0.3);
  EXPECT_EQ(report["by_day"],
            json::parse(R"([{"from_library":1,"label":"2024-01-01","tokens":40,"turns":3}])"));
  EXPECT_EQ(report["library"],
            json::parse(R"({"most_used":[{"title":"Timer","uses":4}],"prompts_logged":8,"saved_apps":2})"));
}

}  // namespace
}  // namespace doskel::store
