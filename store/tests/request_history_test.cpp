#include <gtest/gtest.h>

#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

// A request of the store's owner in the thread of `root`.
std::int64_t ask(TestLibrary& lib, const std::string& text, std::optional<std::int64_t> root = std::nullopt) {
  const auto id = lib.add_prompt(text);
  if (root)
    lib.exec("UPDATE prompts SET root_id = " + std::to_string(*root) + " WHERE id = " + std::to_string(id));
  return id;
}

// A finished turn of a request.
void turn(TestLibrary& lib, std::int64_t prompt, std::int64_t ms, std::int64_t tokens,
          const std::string& model) {
  lib.exec(
      "INSERT INTO turns(owner, prompt_id, model, source, fresh, outcome, started_at, duration_ms, wait_ms, "
      "lookup_ms, steps, tool_calls, renders, html_bytes, input_tokens, output_tokens, cache_read, "
      "cache_write) VALUES (owner(), " +
      std::to_string(prompt) + ", '" + model + "', 'model', 1, 'ok', 1, " + std::to_string(ms) +
      ", 0, 0, 1, 0, 0, 0, " + std::to_string(tokens) + ", 1, 2, 3)");
}

TEST(RequestHistory, RecentRequestsAreDistinctNewestFirstWithoutCommands) {
  TestLibrary lib;
  lib.exec("INSERT INTO prompts(owner, text, created_at) VALUES ('bob', 'bob asks', 1)");
  for (const char* text :
       {"timer", "notes", "  /model", "\\help", "timer", "   ", "\t/tabbed", "\n\n", "clock"})
    ask(lib, text);
  auto recent = lib.store().recent_prompts(10);
  ASSERT_TRUE(recent) << recent.error().message;
  // Only blanks are trimmed in SQL: tabs and line breaks count as text.
  EXPECT_EQ(*recent, (std::vector<std::string>{"clock", "\n\n", "\t/tabbed", "timer", "notes"}));
  EXPECT_EQ(*lib.store().recent_prompts(2), (std::vector<std::string>{"clock", "\n\n"}));
  EXPECT_TRUE(lib.store().recent_prompts(0)->empty());
}

TEST(RequestHistory, ThreadsGroupFollowUpsWithTheCostOfTheirNewestTurn) {
  TestLibrary lib;
  const auto root = ask(lib, "make a timer");
  turn(lib, root, 900, 10, "");  // no model: the cost names none
  const auto louder1 = ask(lib, "louder", root);
  turn(lib, louder1, 100, 10, "m-old");
  ask(lib, "blue", root);  // no turn: no cost
  const auto louder2 = ask(lib, "louder", root);
  turn(lib, louder2, 200, 20, "m-a");
  turn(lib, louder2, 300, 30, "m-b");                // the newest turn of the newest occurrence
  const auto same = ask(lib, "make a timer", root);  // same text as its root: no follow-up
  turn(lib, same, 50, 5, "m-same");
  const auto slash = ask(lib, "/stats");
  ask(lib, "orphan of a command", slash);  // a command is no thread: its follow-up stands alone
  ask(lib, "/again", root);                // commands are left out
  ask(lib, "   ");
  lib.exec("INSERT INTO prompts(owner, text, created_at) VALUES ('bob', 'bob asks', 1)");

  auto threads = lib.store().prompt_threads(10);
  ASSERT_TRUE(threads) << threads.error().message;
  ASSERT_EQ(threads->size(), 2u);
  // The follow-up of the command is the newest request: its thread comes first.
  EXPECT_EQ((*threads)[0], (PromptThread{"orphan of a command", {}, {}}));
  EXPECT_EQ((*threads)[1], (PromptThread{"make a timer",
                                         {"blue", "louder"},
                                         {{"make a timer", PromptCost{50, 5 + 6, "m-same"}},
                                          {"louder", PromptCost{300, 36, "m-b"}}}}));
  EXPECT_EQ(
      to_json((*threads)[1]).dump(),
      R"({"text":"make a timer","follow_ups":["blue","louder"],"costs":{"louder":{"ms":300,"tokens":36,)"
      R"("model":"m-b"},"make a timer":{"ms":50,"tokens":11,"model":"m-same"}}})");
  EXPECT_EQ(lib.store().prompt_threads(1)->size(), 1u);
  EXPECT_TRUE(lib.store().prompt_threads(0)->empty());

  // A root's own turn is its cost when no follow-up of the same text came later.
  lib.exec("DELETE FROM prompts WHERE id = " + std::to_string(same));
  auto again = lib.store().prompt_threads(10);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[1].costs.at("make a timer"), (PromptCost{900, 16, std::nullopt}));
}

TEST(RequestHistory, RootsChangeOnlyToAnotherRequestOfTheOwner) {
  TestLibrary lib;
  const auto a = ask(lib, "a");
  const auto b = ask(lib, "b");
  lib.exec("INSERT INTO prompts(owner, text, created_at) VALUES ('bob', 'bob asks', 1)");
  const auto bobs = lib.integer("SELECT id FROM prompts WHERE owner = 'bob'");
  auto root_of = [&](std::int64_t id) {
    auto rows = lib.rows("SELECT root_id FROM prompts WHERE id = ?1", {cell_int(id)});
    return std::get_if<std::int64_t>(&rows.at(0).at(0)) ? std::optional(std::get<std::int64_t>(rows[0][0]))
                                                        : std::nullopt;
  };
  ASSERT_TRUE(lib.store().set_prompt_root(b, a));
  EXPECT_EQ(root_of(b), a);
  EXPECT_TRUE(lib.store().set_prompt_root(b, b));  // its own root: unchanged, still a success
  EXPECT_TRUE(lib.store().set_prompt_root(b, bobs));
  EXPECT_TRUE(lib.store().set_prompt_root(b, 4242));
  EXPECT_EQ(root_of(b), a);
  EXPECT_TRUE(lib.store().set_prompt_root(bobs, a));  // another owner's request
  EXPECT_EQ(root_of(bobs), std::nullopt);
  EXPECT_TRUE(lib.store().set_prompt_root(b, std::nullopt));
  EXPECT_EQ(root_of(b), std::nullopt);
}

TEST(RequestHistory, DeletingARequestOrItsWholeThread) {
  TestLibrary lib;
  const auto first = ask(lib, "draw");
  ask(lib, "bigger", first);
  const auto second = ask(lib, "draw");
  ask(lib, "smaller", second);
  turn(lib, first, 10, 1, "m");
  const auto other = ask(lib, "other");
  const auto kept = ask(lib, "kept", other);
  lib.exec("INSERT INTO prompts(owner, text, created_at) VALUES ('bob', 'draw', 1)");

  auto single = lib.store().delete_prompt("other", false);
  ASSERT_TRUE(single) << single.error().message;
  EXPECT_EQ(*single, 1u);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM prompts WHERE id = ?1 AND root_id IS NULL", {cell_int(kept)}),
            1);

  auto whole = lib.store().delete_prompt("draw", true);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(*whole, 4u);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM prompts WHERE owner = ''"), 1);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM prompts WHERE owner = 'bob'"), 1);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM turns WHERE prompt_id IS NULL"), 1);  // the turn stays
  EXPECT_EQ(*lib.store().delete_prompt("absent", true), 0u);
}

}  // namespace
}  // namespace doskel::store
