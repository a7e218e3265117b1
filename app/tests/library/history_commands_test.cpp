/*
 * Runs the commands that list and delete prompt threads and suggest earlier prompts and apps, on a
 * library filled directly through the store. Prompts logged with a root become follow-ups in that
 * root's thread, and the turn records attached to them supply the costs shown. The suggestion
 * cases check which prompts and apps are left out and in what order the rest come. A store wrapper
 * that refuses the short listings checks the fallback to the full app list.
 */
#include <gtest/gtest.h>

#include "app/tests/support/forwarding_store.hpp"
#include "library_task_fixture.hpp"

namespace doskel::app::testing {
namespace {

class HistoryCommands : public LibraryTask {
 protected:
  // Logs a prompt and, when `root` is given, files it as a follow-up in that prompt's thread.
  // Without one it starts a thread of its own.
  std::int64_t logged(const std::string& text, std::optional<std::int64_t> root = std::nullopt) {
    auto id = state.store->log_prompt(text);
    EXPECT_TRUE(id);
    if (root) {
      EXPECT_TRUE(state.store->set_prompt_root(*id, root));
    }
    return *id;
  }
  void answered(std::int64_t prompt, const std::string& model, std::int64_t ms) {
    store::TurnRecord turn;
    turn.prompt_id = prompt;
    turn.model = model;
    turn.duration_ms = ms;
    // The four counts add up to 127, the "tokens" figure expected for each answered prompt.
    turn.usage = {100, 20, 3, 4};
    turn.outcome = "ok";
    ASSERT_TRUE(state.store->insert_turn(turn));
  }
};

TEST_F(HistoryCommands, AnEmptyLibraryHasNoThreadsAndNoSuggestions) {
  EXPECT_EQ(ok("get_prompt_threads"), json::array());
  EXPECT_EQ(ok("get_suggest_data"), (json{{"prompts", json::array()}}));
  EXPECT_EQ(ok("suggest_apps", {{"typed", "step"}, {"limit", 9}}), json::array());
  // Deleting a text that was never logged reports 0 removed prompts and is not an error.
  EXPECT_EQ(ok("delete_prompt", {{"text", "nothing like it"}, {"thread", true}}), 0);
}

TEST_F(HistoryCommands, ThreadsCarryTheirCostsAndDeleteWithTheirFollowUps) {
  const auto root = logged("a plant log");
  answered(root, "m1", 1200);
  const auto follow = logged("With dates", root);
  answered(follow, "", 800);
  logged("a clock");

  const json threads = ok("get_prompt_threads");
  ASSERT_EQ(threads.size(), 2u);
  // Threads come newest first, so "a clock", logged last, is at 0 and the plant log at 1.
  const json& plants = threads[1];
  EXPECT_EQ(plants["text"], "a plant log");
  EXPECT_EQ(plants["follow_ups"], json::array({"With dates"}));
  // Keys in byte order; a turn without a model has no `model`.
  EXPECT_EQ(nlohmann::ordered_json::parse(sent("get_prompt_threads"))[1]["costs"].dump(),
            R"({"With dates":{"ms":800,"tokens":127},"a plant log":{"ms":1200,"tokens":127,"model":"m1"}})");

  EXPECT_EQ(ok("delete_prompt", {{"text", "a clock"}, {"thread", false}}), 1);
  // Counts the root and its follow-up, so nothing is left for the listing below.
  EXPECT_EQ(ok("delete_prompt", {{"text", "a plant log"}, {"thread", true}}), 2);
  EXPECT_EQ(ok("get_prompt_threads"), json::array());
}

TEST_F(HistoryCommands, SuggestionsLeaveOutTypedCommandsAndListTheApps) {
  logged("a plant log");
  logged("/model local");
  logged("  \\w a page");
  logged("a clock");
  logged("a plant log");
  app_with_versions(2);

  const json data = ok("get_suggest_data");
  // The two commands are dropped, even the one with spaces in front. "a plant log" was logged
  // twice but is listed once, ahead of "a clock" because its second logging is the latest.
  EXPECT_EQ(data, (json{{"prompts", json::array({"a plant log", "a clock"})}}));
  // The typed text is trimmed and compared without case, so "  PLANT " still finds the app.
  const json apps = ok("suggest_apps", {{"typed", "  PLANT "}, {"limit", 9}});
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["prompt"], "step 1");
}

// The saved apps offered for a typed text: only those whose title holds it
// (not the request), most recently used first, each request once, never an
// empty request or a typed command, and no more than asked for.
TEST_F(HistoryCommands, SuggestedAppsAreTheMostRecentWhoseTitleHoldsTheText) {
  struct Saved {
    const char* title;
    const char* request;
  };
  // For "timer", the two apps requested as "a timer" count once and the later touched "Egg TIMER"
  // wins. "Timer for tea" has a blank request, "Run timer" a typed command, and "Plant log" holds
  // the word in its request but not its title. The last one is deleted below.
  const Saved saved[] = {
      {"Kitchen Timer", "a timer"},  {"Egg TIMER", "a timer"},      {"Timer for tea", "   "},
      {"Run timer", "/model local"}, {"Plant log", "timer plants"}, {"\u00DCBER Timer", "\u00FCber"},
      {"Old timer", "an old one"},   {"Trashed timer", "gone"},
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(saved); ++i) {
    auto id = state.store->insert_app(saved[i].request, saved[i].title, "<p></p>", "anthropic", "m", "en");
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  // Touched in a separate pass once all are stored, so that recency follows this loop.
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_TRUE(state.store->touch(ids[i]));
  ASSERT_TRUE(state.store->delete_current(ids.back()));
  const auto titles = [&](const json& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app["title"]);
    return out;
  };
  // Touched in order, so the last added is the most recent.
  EXPECT_EQ(titles(ok("suggest_apps", {{"typed", "timer"}, {"limit", 9}})),
            (std::vector<std::string>{"Old timer", "\u00DCBER Timer", "Egg TIMER"}));
  EXPECT_EQ(titles(ok("suggest_apps", {{"typed", "\u00FCber"}, {"limit", 9}})),
            (std::vector<std::string>{"\u00DCBER Timer"}));
  EXPECT_EQ(titles(ok("suggest_apps", {{"typed", "timer"}, {"limit", 1}})),
            (std::vector<std::string>{"Old timer"}));
  EXPECT_EQ(ok("suggest_apps", {{"typed", "plants"}, {"limit", 9}}), json::array());
  // Blank text matches no app, rather than every title.
  EXPECT_EQ(ok("suggest_apps", {{"typed", " "}, {"limit", 9}}), json::array());
}

// A store that cannot give briefs, as an older account server.
class NoBriefs : public store::testing::ForwardingStore {
 public:
  using store::testing::ForwardingStore::ForwardingStore;
  // Both calls have to fail: were suggest_apps still forwarded, the wrapped store would answer it
  // and the fallback would not run.
  Result<std::vector<store::AppSummary>> app_briefs(std::uint64_t) override { return fail("not here"); }
  Result<std::vector<store::AppSummary>> suggest_apps(const std::string&, std::uint64_t) override {
    return fail("not here");
  }
};

TEST_F(HistoryCommands, WithoutBriefsTheAppsComeFromTheWholeList) {
  app_with_versions(2);
  // Wraps the store that already holds the app, so the data is the same and just the short
  // listings are refused.
  state.store = std::make_shared<NoBriefs>(state.store);
  const json apps = ok("suggest_apps", {{"typed", "log"}, {"limit", 9}});
  ASSERT_EQ(apps.size(), 1u);
  // The full list gives the request with its later step, where the short listing in the earlier
  // test gave "step 1" alone.
  EXPECT_EQ(apps[0]["prompt"], "step 1 \u2192 step 2");
}

}  // namespace
}  // namespace doskel::app::testing
