/*
 * Checks how a turn record becomes a row of the turns table, by inserting it through the store and
 * reading the columns back with plain SQL. full_turn supplies a record with most fields filled,
 * and each test changes the few it is about. The tests pin the stored form of present values, the
 * NULLs of absent ones, and that a refused insert returns an error and adds no row. Each test has
 * a library of its own, so its row counts are exact.
 */
#include <gtest/gtest.h>

#include "store/sqlite/rows.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

// Leaves prompt_id, app_id and from_library alone; a test that links the turn must set ids of rows
// that exist, or the foreign key refuses it.
TurnRecord full_turn() {
  TurnRecord t;
  t.provider = "anthropic";
  t.model = "m1";
  t.effort = "high";
  t.outcome = "ok";
  t.fresh = true;
  t.started_at = 1'700'000'000;
  t.duration_ms = 5000;
  t.wait_ms = 1000;
  t.lookup_ms = 7;
  t.first_token_ms = 800;
  t.steps = 3;
  t.tool_calls = 4;
  t.renders = 2;
  t.html_bytes = 2048;
  t.usage = {100, 200, 300, 400};
  t.system_prompt = "builder";
  // The quotes and the backslash must come back escaped in the stored JSON text.
  t.prompt_sections = {"web", "say \"hi\" \\ there"};
  t.prompt_hash = "0123456789abcdef";
  t.prompt_misses = {};
  // An empty list is stored as the text [], while an absent one becomes NULL.
  t.tools_unused = std::vector<std::string>{};
  t.tools_offered = std::vector<std::string>{"a", "b"};
  t.tools_called = std::vector<std::string>{"b"};
  t.tools_granted = std::vector<std::string>{"c"};
  // The keys are out of alphabetical order here and sorted in the expected text; an entry that is
  // no object is kept as it is.
  t.tool_requests =
      std::vector<ojson>{ojson{{"tool", "find_tools"},
                               {"purpose", "maps"},
                               {"decisions", ojson::array({ojson{{"why", "w"}, {"name", "x"}}})}},
                         ojson("just text")};
  return t;
}

TEST(TurnRecords, EveryFieldLandsInItsColumn) {
  TestLibrary lib;
  const auto prompt = lib.add_prompt("a request");
  const auto app = lib.add_app("App");
  TurnRecord t = full_turn();
  t.prompt_id = prompt;
  t.app_id = app;
  ASSERT_TRUE(lib.store().insert_turn(t));

  auto rows = lib.rows(
      "SELECT owner, prompt_id, app_id, provider, model, effort, source, fresh, outcome, started_at, "
      "duration_ms, "
      "wait_ms, lookup_ms, first_token_ms, steps, tool_calls, renders, html_bytes, input_tokens, "
      "output_tokens, "
      "cache_read, cache_write, system_prompt, prompt_sections, prompt_hash, prompt_misses, tools_unused, "
      "tools_offered, tools_called, tools_granted, tool_requests FROM turns");
  ASSERT_EQ(rows.size(), 1u);
  // Cells stand in the order of the SELECT above, so a new column must be added at the same place
  // in both.
  const StoreRow expected = {
      cell_text(""),
      cell_int(prompt),
      cell_int(app),
      cell_text("anthropic"),
      cell_text("m1"),
      cell_text("high"),
      cell_text("model"),
      cell_int(1),
      cell_text("ok"),
      cell_int(1'700'000'000),
      cell_int(5000),
      cell_int(1000),
      cell_int(7),
      cell_int(800),
      cell_int(3),
      cell_int(4),
      cell_int(2),
      cell_int(2048),
      cell_int(100),
      cell_int(200),
      cell_int(300),
      cell_int(400),
      cell_text("builder"),
      cell_text(R"(["web","say \"hi\" \\ there"])"),
      cell_text("0123456789abcdef"),
      cell_text("[]"),
      cell_text("[]"),
      cell_text(R"(["a","b"])"),
      cell_text(R"(["b"])"),
      cell_text(R"(["c"])"),
      cell_text(
          R"([{"decisions":[{"name":"x","why":"w"}],"purpose":"maps","tool":"find_tools"},"just text"])")};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[0][i], expected[i]) << "column " << i;
}

TEST(TurnRecords, AbsentValuesAndListsWithoutASystemPromptStoreNull) {
  TestLibrary lib;
  TurnRecord t = full_turn();
  t.provider = "";
  t.model = "";
  t.from_library = true;
  t.first_token_ms.reset();
  t.system_prompt.reset();  // the section lists go with it
  t.prompt_hash.reset();
  // Not empty on purpose: without a system prompt even a filled list must be stored as NULL.
  t.prompt_misses = {"web"};
  t.tools_unused.reset();
  t.tools_offered.reset();
  t.tools_called.reset();
  t.tools_granted.reset();
  t.tool_requests.reset();
  // The owner column comes from the store used for the insert, as the record carries no owner.
  auto other = lib.shared()->for_owner("bob");
  ASSERT_TRUE(other->insert_turn(t));

  auto rows = lib.rows(
      "SELECT owner, provider, model, source, prompt_id, app_id, first_token_ms, system_prompt, "
      "prompt_sections, "
      "prompt_hash, prompt_misses, tools_unused, tools_offered, tools_called, tools_granted, tool_requests "
      "FROM turns");
  ASSERT_EQ(rows.size(), 1u);
  StoreRow expected = {cell_text("bob"), cell_text(""), cell_text(""), cell_text("library")};
  // Four cells are given and the other twelve selected columns must be NULL.
  expected.resize(16, cell_null());
  EXPECT_EQ(rows[0], expected);
}

TEST(TurnRecords, ARefusedRowLeavesNothingBehind) {
  TestLibrary lib;
  TurnRecord t = full_turn();
  t.prompt_id = 4242;  // no such request
  auto refused = lib.store().insert_turn(t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "FOREIGN KEY constraint failed");
  // Without this the foreign key could refuse the row again and hide the token check.
  t.prompt_id.reset();
  // 2^63 is one more than the largest signed 64-bit integer, the widest an SQLite integer column
  // holds.
  t.usage.output = std::uint64_t{1} << 63;
  auto too_large = lib.store().insert_turn(t);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "a token count is too large to store");
  EXPECT_EQ(lib.integer("SELECT count(*) FROM turns"), 0);
}

}  // namespace
}  // namespace doskel::store
