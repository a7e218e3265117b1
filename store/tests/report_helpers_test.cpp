#include <gtest/gtest.h>

#include "store/report/report_math.hpp"
#include "store/search/rank_candidates.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using json = nlohmann::json;

TEST(ReportHelpers, PercentileIsTheNearestRankWithHalvesUp) {
  struct Case {
    std::vector<std::int64_t> values;
    std::int64_t p;
    std::int64_t answer;
  };
  const Case cases[] = {
      {{}, 50, 0},
      {{5, 1, 3}, 50, 3},
      {{1, 2, 3, 4}, 50, 3},
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 90, 9},
      {{7}, 90, 7},
      {{-5, 3, -20}, 50, -5},
      {{100, 200, 300, 400}, 90, 400},
  };
  for (const auto& c : cases) {
    const auto before = c.values;
    EXPECT_EQ(percentile(c.values, c.p), c.answer) << ::testing::PrintToString(c.values) << " p" << c.p;
    EXPECT_EQ(c.values, before);
  }
}

TEST(ReportHelpers, ExcerptPutsATextOnOneShortLine) {
  const std::string eighty(80, 'a');
  EXPECT_EQ(excerpt(std::nullopt), json(nullptr));
  EXPECT_EQ(excerpt(std::string_view(eighty)), json(eighty));
  EXPECT_EQ(excerpt(std::string_view(eighty + "b")), json(eighty + "\xE2\x80\xA6"));
  EXPECT_EQ(excerpt(std::string_view(eighty + "   \n")), json(eighty));
  EXPECT_EQ(excerpt(std::string_view(std::string(79, 'a') + "\n\tb")),
            json(std::string(79, 'a') + " \xE2\x80\xA6"));
  EXPECT_EQ(excerpt(std::string_view("   ")), json(""));
  EXPECT_EQ(excerpt(std::string_view("  two\r\n\u00A0words  ")), json("two words"));
  // Characters, not bytes, are counted.
  std::string accents;
  for (int i = 0; i < 81; ++i) accents += "\u00E9";
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "\u00E9";
  EXPECT_EQ(excerpt(std::string_view(accents)), json(cut + "\xE2\x80\xA6"));
}

TEST(ReportHelpers, NameListsReadOnlyArraysOfStrings) {
  EXPECT_EQ(json_text_list(std::nullopt), std::vector<std::string>{});
  for (const char* bad : {"", "{}", "[1]", "[\"a\", 2]", "not json", "[\"a\"] x", "\"a\""})
    EXPECT_EQ(json_text_list(std::string(bad)), std::vector<std::string>{}) << bad;
  EXPECT_EQ(json_text_list(std::string("[\"web\",\"sh\\\"ell\"]")),
            (std::vector<std::string>{"web", "sh\"ell"}));
}

TEST(ReportHelpers, RowsOrderByTurnsKeepingTies) {
  std::vector<json> rows = {json{{"turns", 2}, {"k", "a"}},  json{{"turns", 5}, {"k", "b"}},
                            json{{"turns", 2}, {"k", "c"}},  json{{"k", "d"}},
                            json{{"turns", -3}, {"k", "e"}}, json{{"turns", 1}, {"k", "f"}}};
  order_rows_by_turns(rows);
  std::string keys;
  for (const auto& r : rows) keys += r["k"].get<std::string>();
  EXPECT_EQ(keys, "bacfde");
  EXPECT_EQ(count_map_json({{"b", 2}, {"a", 1}}).dump(), R"({"a":1,"b":2})");
}

TEST(ReportHelpers, RankCandidatesKeepTheBestOfTitleFirstRequestAndChain) {
  AppSummary a;
  a.title = "Untitled";
  a.prompt = "kitchen timer \xE2\x86\x92 add a dark theme";
  AppSummary b;
  b.title = "Weather";
  b.prompt = "show the forecast";
  auto ranked = score_rank_candidates({a, b}, "kitchen timer", 0.5f);
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].app.title, "Untitled");
  EXPECT_FLOAT_EQ(ranked[0].score, 1.0f);  // the first request alone matches fully
  EXPECT_TRUE(score_rank_candidates({a, b}, "kitchen timer", 1.01f).empty());
  EXPECT_EQ(score_rank_candidates({a, b}, "anything", 0.0f).size(), 2u);
}

// A long list is scored in slices: every candidate comes back once, in the
// order it went in, whatever slice it fell in.
TEST(ReportHelpers, RankCandidatesOfALongListKeepTheirOrder) {
  std::vector<AppSummary> many(3001);
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i].id = static_cast<std::int64_t>(i);
    many[i].title = i % 3 == 0 ? "Kitchen timer" : "Weather";
    many[i].prompt = "x";
  }
  const auto ranked = score_rank_candidates(many, "kitchen timer", 0.5f);
  ASSERT_EQ(ranked.size(), 1001u);
  for (std::size_t i = 0; i < ranked.size(); ++i)
    ASSERT_EQ(ranked[i].app.id, static_cast<std::int64_t>(3 * i));
}

}  // namespace
}  // namespace doskel::store
