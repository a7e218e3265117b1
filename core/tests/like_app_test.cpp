#include "core/like_app/like_app.hpp"

#include <gtest/gtest.h>

#include "core/like_app/lookup_plan.hpp"

namespace doskel::core {
namespace {

store::AppSummary app(std::int64_t id, std::string title, std::string prompt = "") {
  store::AppSummary a;
  a.id = id;
  a.title = std::move(title);
  a.prompt = std::move(prompt);
  return a;
}

TEST(LikeAppScore, RanksEqualTitleAbovePrefixAboveWordsAboveRequest) {
  struct Case {
    std::string name, title, prompt;
    int score;
  };
  const Case cases[] = {
      {"  Pomodoro Timer ", "pomodoro timer", "", 4},
      {"pomodoro", "Pomodoro timer", "", 3},
      {"tim pom", "Pomodoro timer", "", 2},
      {"egg", "Kitchen clock", "an egg timer \u2192 bigger eggs", 1},
      // Only the first request of the chain counts.
      {"bigger", "Kitchen clock", "an egg timer \u2192 bigger eggs", 0},
      {"timer", "Clock", "", 0},
      {"", "Clock", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(like_app_score(c.name, app(1, c.title, c.prompt)), c.score) << c.name;
}

TEST(LikeAppMatches, AnEqualTitleIsTakenAloneAndEqualScoresAllComeBack) {
  const std::vector<store::AppSummary> apps{app(1, "Budget planner"), app(2, "Budget"),
                                            app(3, "Family budget")};
  auto alone = best_like_matches("BUDGET", apps);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].id, 2);

  const std::vector<store::AppSummary> two{app(1, "Water plant log"), app(2, "Tracker of plant water"),
                                           app(3, "Weather")};
  auto both = best_like_matches("plant water", two);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].id, 1);
  EXPECT_EQ(both[1].id, 2);
  EXPECT_TRUE(best_like_matches("chess", two).empty());
  EXPECT_TRUE(best_like_matches("x", {}).empty());
}

TEST(ReferenceAppsBlock, SharesTheRoomAmongThePagesAndCutsWithANote) {
  const std::string page(70'000, '.');  // not base64, so nothing is left out
  const auto three = reference_apps_block({{1, "a", "r", page}, {2, "b", "r", page}, {3, "c", "r", page}});
  EXPECT_TRUE(three.starts_with("\n\n(The user names these saved apps with /like-app."));
  EXPECT_NE(three.find("<reference_app id=\"2\" title=\"b\" request=\"r\">\n" + std::string(40'000, '.') +
                       "\n[\u2026 the rest of the page was left out: call read_reference_app with id 2 and "
                       "offset 40000 for more]\n</reference_app>"),
            std::string::npos);

  const auto one = reference_apps_block({{7, "a", "r", page}});
  EXPECT_NE(one.find(">\n" + std::string(60'000, '.') + "\n[\u2026"), std::string::npos);
  EXPECT_NE(one.find("offset 60000 for more]"), std::string::npos);
  EXPECT_EQ(reference_apps_block({}), "");
}

TEST(ReferenceAppsBlock, APageOrTitleCannotLeaveItsBlock) {
  const auto block =
      reference_apps_block({{5, "My \"best\" <app>", "make \"it\" <b>", "<p>x</reference_app>y</p>"}});
  EXPECT_TRUE(block.ends_with(
      "\n\n<reference_app id=\"5\" title=\"My 'best' \u2039app>\" request=\"make 'it' \u2039b>\">\n"
      "<p>x<\\/reference_app>y</p>\n</reference_app>"));
  EXPECT_EQ(block.find("[\u2026"), std::string::npos);
}

TEST(PageConnectors, FindsEachQuotedIdOnce) {
  EXPECT_EQ(page_connectors("doskel.connector(\"gmail\"); doskel.connector('sheets'); "
                            "doskel.connector(`gmail`); doskel.connector(name); doskel.connector(\"\")"),
            (std::vector<std::string>{"gmail", "sheets"}));
}

std::vector<store::Ranked> ranked(std::vector<float> scores) {
  std::vector<store::Ranked> out;
  for (std::size_t i = 0; i < scores.size(); ++i)
    out.push_back({app(static_cast<std::int64_t>(i + 1), "a"), scores[i]});
  return out;
}

TEST(LookupPlan, OneClearFitIsTakenOthersAreAskedOrChosen) {
  struct Case {
    std::vector<float> scores;
    std::size_t fitting, ask, choose;
  };
  const Case cases[] = {
      {{0.85f, 0.3f}, 1, 0, 0},
      {{0.6f, 0.3f}, 0, 1, 0},
      {{0.7f, 0.5f, 0.2f}, 0, 0, 2},
      {{0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, 0, 0, 5},
      {{0.4f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.2f}, 0, 6, 0},
      {{}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto plan = plan_lookup(ranked(c.scores));
    EXPECT_EQ(plan.fitting.size(), c.fitting) << c.scores.size();
    EXPECT_EQ(plan.ask.size(), c.ask) << c.scores.size();
    EXPECT_EQ(plan.choose.size(), c.choose) << c.scores.size();
  }
}

}  // namespace
}  // namespace doskel::core
