/*
 * Runs the usage report from stored turns to finished JSON, through insert_turn and stats on a
 * real library. The fixture class pins the clock and the time zone, since the report carries its
 * own time and groups turns by local day and hour. add_fixture stores a small mixed history whose
 * complete report is kept in kGolden; the other tests build their own rows for zone changes, an
 * empty history, rounding and the limits on how many turns are read. A change to a fixture turn
 * usually moves several golden figures at once.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;
using json = nlohmann::json;

// Pins the clock and a zone one hour east of UTC for one test.
class UsageReport : public ::testing::Test {
 protected:
  // The pinned time returns as generated_at in the golden report. POSIX zone strings count
  // westwards, so CET-1 means one hour ahead of UTC.
  void SetUp() override {
    set_test_clock(1'704'300'000);
    set_test_time_zone("CET-1");
  }
  // Both settings outlive the test object, so they are cleared here or later tests in the same
  // process would run with them.
  void TearDown() override {
    set_test_clock(std::nullopt);
    set_test_time_zone(std::nullopt);
  }
};

// The usage values are input, output, cache read and cache write, in that order. Active time is
// duration less wait, so 10,000 and 4,000 are reported as 6,000 ms.
TurnRecord turn(const std::string& provider, const std::string& model, bool fresh, const std::string& outcome,
                std::int64_t started, std::int64_t duration, std::int64_t wait, TurnUsage usage) {
  TurnRecord t;
  t.provider = provider;
  t.model = model;
  t.fresh = fresh;
  t.outcome = outcome;
  t.started_at = started;
  t.duration_ms = duration;
  t.wait_ms = wait;
  t.usage = usage;
  return t;
}

// ASSERT_TRUE returns from this helper only; the calling test runs on after a failed insert, and
// its later figures are then off too.
void insert(TestLibrary& lib, const TurnRecord& t) {
  auto done = lib.store().insert_turn(t);
  ASSERT_TRUE(done) << done.error().message;
}

// Eight turns across local midnight and a few library apps.
void add_fixture(TestLibrary& lib) {
  // The report shows prompts on one line, with each run of white space made a single space, so
  // this one reads the same as p_c.
  const auto p_a = lib.add_prompt("timer\n\n  with   sounds");
  // Long enough to be cut: the golden text ends within the run of b with an ellipsis, and the line
  // break has become a space.
  const auto p_b = lib.add_prompt(std::string(50, 'a') + "\n" + std::string(49, 'b'));
  const auto p_c = lib.add_prompt("timer with sounds");
  // Belongs to another owner and must stay out of prompts_logged, which is 3.
  lib.exec("INSERT INTO prompts(owner, text, created_at) VALUES ('bob', 'bob asks', 1)");

  // a: a new build at 23:30 UTC, 00:30 the next day locally.
  TurnRecord a = turn("anthropic", "claude-a", true, "ok", 1'704'151'800, 10'000, 4'000, {100, 800, 200, 0});
  a.prompt_id = p_a;
  // Output speed leaves out the time before the first token: 800 tokens in 6,000 - 2,000 = 4,000
  // ms here. Turn b names no first token, so its full 5,000 ms count, and claude-a gets 1,300
  // tokens / 9 s, rounded to 144.0.
  a.first_token_ms = 2000;
  a.steps = 4;
  a.tool_calls = 3;
  a.html_bytes = 4096;
  a.system_prompt = "builder";
  // The repeated name is counted twice, which is where the 2 for web under builder comes from.
  a.prompt_sections = {"web", "files", "web"};
  a.prompt_misses = {"web"};
  // Gives the counts of first_turn_tools together with turn g, whose empty list adds a turn but no
  // tool.
  a.tools_unused = std::vector<std::string>{"draw", "web"};
  a.tools_granted = std::vector<std::string>{"maps"};
  // Covers well-formed and odd entries. The plain text still counts as a call, under an empty tool
  // name and outcome. Of the decisions, x was not added and is listed with its reason, y was added
  // and is left out, and the one with neither name nor reason is listed under empty strings. The
  // long purpose is cut in the report, and the line break in the reason becomes a space. The
  // average clarifier time is 40, so the 12.5 of the second tool is not part of it.
  a.tool_requests = std::vector<ojson>{
      ojson{{"tool", "find_tools"},
            {"purpose", std::string(200, 'p')},
            {"outcome", "refused"},
            {"why", "none fit"},
            {"decisions",
             ojson::array({ojson{{"name", "x"}, {"added", false}, {"why", "w"}},
                           ojson{{"name", "y"}, {"added", true}, {"why", "z"}}, ojson{{"added", "yes"}}})},
            {"ms", 40}},
      ojson("just text"),
      ojson{{"tool", "request_tools"},
            {"names", ojson::array({"a", "b"})},
            {"reason", "need\n it"},
            {"ms", 12.5},
            {"outcome", "granted"},
            {"granted", ojson::array({"a"})}}};
  insert(lib, a);

  // b: a refinement at 23:00 local time, the day before.
  TurnRecord b = turn("anthropic", "claude-a", false, "ok", 1'704'146'400, 5'000, 0, {50, 500, 0, 0});
  b.prompt_id = p_b;
  b.steps = 2;
  b.tool_calls = 1;
  b.html_bytes = 1023;
  b.system_prompt = "builder";
  // An empty list counts in turns_recorded but not in turns_with_requests, which gives the golden
  // 2 and 1.
  b.tool_requests = std::vector<ojson>{};
  insert(lib, b);
  // Relies on b being the second turn inserted, so no turn may be added before it. The unreadable
  // text must count as no sections instead of failing the report.
  lib.exec("UPDATE turns SET prompt_sections = 'not json' WHERE id = 2");

  // c: reopened from the library.
  TurnRecord c = turn("", "", true, "ok", 1'704'276'000, 200, 0, {});
  c.prompt_id = p_c;
  c.from_library = true;
  c.html_bytes = 5000;
  insert(lib, c);

  // A failed turn stays out of the build timings, but its 310 tokens are part of the 621 of that
  // day.
  TurnRecord d = turn("openai", "gpt-b", true, "error", 1'704'277'800, 300, 0, {10, 300, 0, 0});
  d.steps = 1;
  d.system_prompt = "lean";
  d.prompt_sections = {"web"};
  insert(lib, d);

  // e: cancelled, with no model named.
  TurnRecord e = turn("anthropic", "", true, "cancelled", 1'704'279'600, 700, 100, {5, 5, 0, 0});
  e.steps = 1;
  e.tool_calls = 2;
  insert(lib, e);

  // Counted with turn d under errors, which makes 2. Its two misses count once for each name, but
  // as a single turn with misses.
  TurnRecord f = turn("openai", "gpt-b", false, "refused", 1'704'281'400, 100, 0, {1, 0, 0, 0});
  f.steps = 1;
  f.system_prompt = "lean";
  f.prompt_misses = {"web", "code"};
  insert(lib, f);

  // g: a new build that waited longer than it lasted, with an empty page.
  TurnRecord g = turn("openai", "gpt-b", true, "ok", 1'704'283'200, 1'000, 2'000, {0, 100, 100, 100});
  g.first_token_ms = 400;
  g.steps = 3;
  g.tool_calls = 5;
  g.system_prompt = "lean";
  g.prompt_sections = {"web"};
  g.tools_unused = std::vector<std::string>{};
  insert(lib, g);

  // An outcome the report does not know counts in the total of 8 and in the turns of its model,
  // but not as ok, cancelled or an error: 4 + 1 + 2 = 7.
  insert(lib, turn("anthropic", "claude-a", true, "weird", 1'704'283'300, 50, 0, {}));

  // Another owner's turn in the same library, which must change none of the figures.
  auto bob = lib.shared()->for_owner("bob");
  ASSERT_TRUE(bob->insert_turn(turn("x", "y", true, "ok", 1'704'151'800, 1, 0, {1, 1, 1, 1})));

  // Notes and Timer tie at five uses, and Notes, with the later number, is listed first. Gone has
  // the most uses, so it would lead the list if deleted apps were counted.
  for (auto [title, uses, used] :
       {std::tuple{"Timer", 5, 100}, {"Notes", 5, 200}, {"Old", 1, 50}, {"Gone", 99, 1}})
    lib.exec("UPDATE apps SET use_count = " + std::to_string(uses) +
             " WHERE id = " + std::to_string(lib.add_app(title, "r", "", used)));
  lib.exec("UPDATE apps SET deleted_at = 1 WHERE title = 'Gone'");
}

// Some figures worked out. Day tokens add input, output and both cache counts: 100 + 800 + 200 =
// 1,100 for turn a, which falls on 2 January locally. The lean prompt averages (11 + 100 + 100) /
// 3, cut to 70. The hit ratio is 300 / (166 + 300 + 100), rounded to 0.53. One reopening saves
// 6,000 - 200 = 5,800 ms. The slowest builds include the refinement b, while the build timings
// cover only a and g: (6,000 + 0) / 2 = 3,000.
constexpr const char* kGolden = R"golden({
  "by_day": [
    {"from_library": 0, "label": "2024-01-01", "tokens": 550, "turns": 1},
    {"from_library": 0, "label": "2024-01-02", "tokens": 1100, "turns": 1},
    {"from_library": 1, "label": "2024-01-03", "tokens": 621, "turns": 6}
  ],
  "by_hour_of_day": [
    {"from_library": 0, "label": "00", "tokens": 0, "turns": 1},
    {"from_library": 1, "label": "11", "tokens": 0, "turns": 2},
    {"from_library": 0, "label": "12", "tokens": 0, "turns": 2},
    {"from_library": 0, "label": "13", "tokens": 0, "turns": 2},
    {"from_library": 0, "label": "23", "tokens": 0, "turns": 1}
  ],
  "by_model": [
    {"avg_app_kb": 2, "avg_first_token_ms": 2000, "avg_ms": 5500, "avg_steps": 2.0, "cache_read_tokens": 200,
     "cancelled": 0, "errors": 0, "input_tokens": 150, "median_ms": 6000, "model": "claude-a", "ok": 2,
     "output_tokens": 1300, "output_tokens_per_sec": 144.0, "p90_ms": 6000, "provider": "anthropic", "turns": 3},
    {"avg_app_kb": 0, "avg_first_token_ms": 400, "avg_ms": 0, "avg_steps": 1.6666666666666667,
     "cache_read_tokens": 100, "cancelled": 0, "errors": 2, "input_tokens": 11, "median_ms": 0, "model": "gpt-b",
     "ok": 1, "output_tokens": 400, "output_tokens_per_sec": 0.0, "p90_ms": 0, "provider": "openai", "turns": 3}
  ],
  "by_system_prompt": [
    {"avg_input_tokens": 70, "median_ms": 0, "misses": {"code": 1, "web": 1}, "sections": {"web": 2},
     "system_prompt": "lean", "turns": 3, "turns_with_misses": 1},
    {"avg_input_tokens": 175, "median_ms": 6000, "misses": {"web": 1}, "sections": {"files": 1, "web": 2},
     "system_prompt": "builder", "turns": 2, "turns_with_misses": 1}
  ],
  "first_turn_at": 1704151800,
  "first_turn_tools": {"turns": 2, "unused": {"draw": 1, "web": 1}},
  "generated_at": 1704300000,
  "library": {
    "most_used": [{"title": "Notes", "uses": 5}, {"title": "Timer", "uses": 5}, {"title": "Old", "uses": 1}],
    "prompts_logged": 3,
    "saved_apps": 3
  },
  "notes": "Timings exclude time spent waiting for the user (approvals, choices). Turns recorded before statistics existed are absent. Token counts are 0 for servers that do not report usage.",
  "people": null,
  "recent_turns": [
    {"at": 1704283300, "model": "claude-a", "ms": 50, "outcome": "weird", "output_tokens": 0, "prompt": "",
     "system_prompt": null, "tool_calls": 0},
    {"at": 1704283200, "model": "gpt-b", "ms": 0, "outcome": "ok", "output_tokens": 100, "prompt": "",
     "system_prompt": "lean", "tool_calls": 5},
    {"at": 1704281400, "model": "gpt-b", "ms": 100, "outcome": "refused", "output_tokens": 0, "prompt": "",
     "system_prompt": "lean", "tool_calls": 0},
    {"at": 1704279600, "model": "", "ms": 600, "outcome": "cancelled", "output_tokens": 5, "prompt": "",
     "system_prompt": null, "tool_calls": 2},
    {"at": 1704277800, "model": "gpt-b", "ms": 300, "outcome": "error", "output_tokens": 300, "prompt": "",
     "system_prompt": "lean", "tool_calls": 0},
    {"at": 1704276000, "model": "(library)", "ms": 200, "outcome": "ok", "output_tokens": 0,
     "prompt": "timer with sounds", "system_prompt": null, "tool_calls": 0},
    {"at": 1704146400, "model": "claude-a", "ms": 5000, "outcome": "ok", "output_tokens": 500,
     "prompt": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbb…",
     "system_prompt": "builder", "tool_calls": 1},
    {"at": 1704151800, "model": "claude-a", "ms": 6000, "outcome": "ok", "output_tokens": 800,
     "prompt": "timer with sounds", "system_prompt": "builder", "tool_calls": 3}
  ],
  "scope": "own",
  "slowest_builds": [
    {"model": "claude-a", "ms": 6000, "output_tokens": 800, "prompt": "timer with sounds", "steps": 4},
    {"model": "claude-a", "ms": 5000, "output_tokens": 500,
     "prompt": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbb…", "steps": 2},
    {"model": "gpt-b", "ms": 0, "output_tokens": 100, "prompt": "", "steps": 3}
  ],
  "timing_ms": {
    "avg_first_token": 1200,
    "build": {"avg": 3000, "fastest": 0, "median": 6000, "p90": 6000, "slowest": 6000},
    "estimated_time_saved_by_library": 5800,
    "refinement": {"avg": 5000, "median": 5000, "p90": 5000},
    "reopen": {"avg": 200, "median": 200}
  },
  "tokens": {"avg_output_per_model_turn": 466, "cache_hit_ratio": 0.53, "cache_read": 300, "cache_write": 100,
             "input": 166, "output": 1705},
  "tool_requests": {
    "asked_but_not_given": {"": {"": 1}, "x": {"w": 1}},
    "avg_clarifier_ms": 40,
    "by_outcome": {"": 1, "granted": 1, "refused": 1},
    "by_tool": {"": 1, "find_tools": 1, "request_tools": 1},
    "calls": 3,
    "granted": {"maps": 1},
    "recent": [
      {"at": 1704151800, "granted": null, "names": null, "outcome": "refused",
       "purpose": "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp…",
       "reason": null, "tool": "find_tools", "why": "none fit"},
      {"at": 1704151800, "granted": null, "names": null, "outcome": null, "purpose": null, "reason": null,
       "tool": null, "why": null},
      {"at": 1704151800, "granted": ["a"], "names": ["a", "b"], "outcome": "granted", "purpose": null,
       "reason": "need it", "tool": "request_tools", "why": null}
    ],
    "turns_recorded": 2,
    "turns_with_requests": 1
  },
  "turns": {"built_by_model": 3, "cancelled": 1, "errors": 2, "new_builds": 2, "ok": 4, "refinements": 1,
            "reopened_from_library": 1, "total": 8},
  "work": {"avg_app_kb": 2, "avg_steps": 3.0, "tool_calls": 11}
})golden";

TEST_F(UsageReport, FixtureGivesTheGoldenReport) {
  TestLibrary lib;
  add_fixture(lib);
  // Reads the pinned clock for generated_at, so the result is the same at each run.
  auto report = lib.store().stats();
  ASSERT_TRUE(report) << report.error().message;
  // Compared as text, so that 3.0 and 3 differ and member order counts.
  EXPECT_EQ(report->dump(2), json::parse(kGolden).dump(2));
}

// The turn is stored once and read under two zones, which shows that the day and hour are worked
// out when the report is made and not when the turn is inserted.
TEST_F(UsageReport, DaysFollowTheLocalZone) {
  TestLibrary lib;
  insert(lib, turn("p", "m", true, "ok", 1'704'151'800, 1, 0, {}));  // 23:30 UTC
  set_test_time_zone("UTC0");
  EXPECT_EQ((*lib.store().stats())["by_day"][0]["label"], "2024-01-01");
  EXPECT_EQ((*lib.store().stats())["by_hour_of_day"][0]["label"], "23");
  set_test_time_zone("CET-1");
  EXPECT_EQ((*lib.store().stats())["by_day"][0]["label"], "2024-01-02");
  EXPECT_EQ((*lib.store().stats())["by_hour_of_day"][0]["label"], "00");
}

// With nothing to divide by, averages and ratios must be zero, and figures that are real numbers
// must still print as 0.0. Only first_turn_at is null, as no number could stand for a missing
// time.
TEST_F(UsageReport, NoTurnsGiveZerosAndEmptyLists) {
  TestLibrary lib;
  lib.add_app("Kept");
  auto report = lib.store().stats();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["first_turn_at"], nullptr);
  EXPECT_EQ((*report)["turns"].dump(),
            R"({"built_by_model":0,"cancelled":0,"errors":0,"new_builds":0,"ok":0,"refinements":0,)"
            R"("reopened_from_library":0,"total":0})");
  EXPECT_EQ((*report)["timing_ms"].dump(),
            R"({"avg_first_token":0,"build":{"avg":0,"fastest":0,"median":0,"p90":0,"slowest":0},)"
            R"("estimated_time_saved_by_library":0,"refinement":{"avg":0,"median":0,"p90":0},)"
            R"("reopen":{"avg":0,"median":0}})");
  EXPECT_EQ((*report)["tokens"]["cache_hit_ratio"].dump(), "0.0");
  EXPECT_EQ((*report)["work"].dump(), R"({"avg_app_kb":0,"avg_steps":0.0,"tool_calls":0})");
  // An empty array is not equal to null, so a list left out of the report fails here as well.
  for (const char* list :
       {"by_day", "by_hour_of_day", "by_model", "by_system_prompt", "slowest_builds", "recent_turns"})
    EXPECT_EQ((*report)[list], json::array()) << list;
  EXPECT_EQ((*report)["tool_requests"].dump(),
            R"({"asked_but_not_given":{},"avg_clarifier_ms":0,"by_outcome":{},"by_tool":{},"calls":0,)"
            R"("granted":{},"recent":[],"turns_recorded":0,"turns_with_requests":0})");
  // The library block does not depend on turns: the one app counts although nothing was recorded.
  EXPECT_EQ((*report)["library"]["saved_apps"], 1);
}

TEST_F(UsageReport, RatiosRoundAndSavingsNeverGoBelowZero) {
  TestLibrary lib;
  TurnRecord fast = turn("p", "m", true, "ok", 10, 10'000, 0, {1, 800, 2, 0});
  fast.first_token_ms = 2000;
  insert(lib, fast);
  insert(lib, turn("p", "m", true, "ok", 20, 5'000, 0, {0, 200, 0, 0}));
  // The 300 tokens of this failed turn are part of the 1,300 below, while its 300 ms are not part
  // of the 13,000.
  insert(lib, turn("p", "m", true, "error", 30, 300, 0, {0, 300, 0, 0}));
  TurnRecord reopen = turn("", "", true, "ok", 40, 30'000, 0, {});
  reopen.from_library = true;
  insert(lib, reopen);
  insert(lib, reopen);
  auto report = lib.store().stats();
  ASSERT_TRUE(report) << report.error().message;
  // 1,300 output tokens over 8,000 + 5,000 ms of generation.
  EXPECT_EQ((*report)["by_model"][0]["output_tokens_per_sec"].dump(), "100.0");
  // Two reads against one input token give 2 / 3, kept to three decimals.
  EXPECT_EQ((*report)["tokens"]["cache_hit_ratio"].dump(), "0.667");
  // Two reopens of 30 s each against a build median of 10 s save nothing.
  EXPECT_EQ((*report)["timing_ms"]["estimated_time_saved_by_library"], 0);
}

TEST_F(UsageReport, FiguresCoverTheNewest5000TurnsAndBucketsAllOfThem) {
  TestLibrary lib;
  // 6001 turns five minutes apart: nearly 21 local days.
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
      "INSERT INTO turns(owner, model, source, fresh, outcome, started_at, duration_ms, wait_ms, lookup_ms, "
      "steps, "
      "tool_calls, renders, html_bytes, input_tokens, output_tokens, cache_read, cache_write) "
      "SELECT owner(), 'm', 'model', 1, 'ok', 1704067200 + 300 * i, i, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 FROM n");
  auto report = lib.store().stats();
  ASSERT_TRUE(report) << report.error().message;
  // Of the rows 0 to 6,000 the newest 5,000 are 1,001 to 6,000, so the first start and the fastest
  // build both point at row 1,001.
  EXPECT_EQ((*report)["turns"]["total"], 5000);
  EXPECT_EQ((*report)["first_turn_at"], 1'704'067'200 + 300 * 1001);
  EXPECT_EQ((*report)["timing_ms"]["build"]["fastest"], 1001);
  // The lists have limits of their own, 12 recent turns and 5 slowest builds, far below the number
  // of rows that qualify.
  EXPECT_EQ((*report)["recent_turns"].size(), 12u);
  EXPECT_EQ((*report)["recent_turns"][0]["ms"], 6000);
  EXPECT_EQ((*report)["slowest_builds"].size(), 5u);

  const auto& days = (*report)["by_day"];
  ASSERT_EQ(days.size(), 14u);
  // The last turn starts 2024-01-21 20:00 UTC, 21:00 locally; the latest 14 days run from 8 January.
  EXPECT_EQ(days.front()["label"], "2024-01-08");
  EXPECT_EQ(days.back()["label"], "2024-01-21");
  // A full day holds 86,400 / 300 = 288 turns, with one token each. The first day shown is
  // complete, so the cut falls on local midnight and not 14 times 24 hours before the last turn.
  EXPECT_EQ(days[0]["turns"], 288);
  EXPECT_EQ(days[0]["tokens"], 288);
  std::int64_t hourly = 0;
  for (const auto& h : (*report)["by_hour_of_day"]) hourly += h["turns"].get<std::int64_t>();
  // The hours add up to all 6,001 rows, which shows that they are not held to the 5,000 turns
  // behind the other figures.
  EXPECT_EQ(hourly, 6001);
  EXPECT_EQ((*report)["by_hour_of_day"].size(), 24u);
}

}  // namespace
}  // namespace doskel::store
