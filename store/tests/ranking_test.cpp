#include <gtest/gtest.h>

#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

using testing::kArrow;

std::vector<std::string> titles_of(const std::vector<Ranked>& ranked) {
  std::vector<std::string> out;
  for (const auto& r : ranked) out.push_back(r.app.title);
  return out;
}

TEST(Ranking, BestFirstTiesByLastUseCutToTheLimit) {
  TestLibrary lib;
  lib.exec(
      "INSERT INTO apps(owner, prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) "
      "VALUES ('bob', 'kitchen timer', 'kitchen timer', 'Kitchen timer', '', 1, 1, 900)");
  const auto trashed = lib.add_app("Kitchen timer", "kitchen timer", "", 800);
  lib.exec("UPDATE apps SET deleted_at = 1 WHERE id = " + std::to_string(trashed));
  lib.add_app("Tea timer", "kitchen timer", "", 100);              // first request matches fully
  const auto shared = lib.add_app("Kitchen timer", "x", "", 300);  // title matches fully, used later
  lib.exec("UPDATE apps SET provider = 'shared' WHERE id = " + std::to_string(shared));
  lib.add_app("Untitled", "notes" + kArrow + "kitchen timer", "", 400);  // second request: chain only
  lib.add_app("Weather", "forecast", "", 500);

  auto ranked = lib.store().rank("a kitchen timer please", 0.5f, 10);
  ASSERT_TRUE(ranked) << ranked.error().message;
  EXPECT_EQ(titles_of(*ranked), (std::vector<std::string>{"Kitchen timer", "Tea timer", "Untitled"}));
  EXPECT_FLOAT_EQ((*ranked)[0].score, 1.0f);
  EXPECT_FLOAT_EQ((*ranked)[1].score, 1.0f);
  EXPECT_LT((*ranked)[2].score, 1.0f);
  EXPECT_FALSE((*ranked)[0].app.downloaded);  // ranked apps never show as downloaded
  EXPECT_EQ((*ranked)[2].app.prompt, "notes" + kArrow + "kitchen timer");

  EXPECT_EQ(titles_of(*lib.store().rank("kitchen timer", 0.5f, 1)),
            (std::vector<std::string>{"Kitchen timer"}));
  EXPECT_TRUE(lib.store().rank("kitchen timer", 0.5f, 0)->empty());
  EXPECT_EQ(lib.store().rank("kitchen timer", 0.0f, 10)->size(), 4u);  // 0 keeps every candidate
  EXPECT_TRUE(lib.store().rank("kitchen timer", 1.01f, 10)->empty());
  EXPECT_TRUE(lib.store().rank("", 0.01f, 10)->empty());
}

TEST(Ranking, OnlyThe5000MostRecentlyUsedAppsAreCandidates) {
  TestLibrary lib;
  lib.add_app("Kitchen timer", "kitchen timer", "", 1);  // the least recently used of 5001
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO apps(owner, prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) "
      "SELECT owner(), 'request ' || i, 'p', 'app ' || i, '', 10 + i, 10 + i, 10 + i FROM n");
  auto ranked = lib.store().rank("kitchen timer", 0.5f, 10);
  ASSERT_TRUE(ranked) << ranked.error().message;
  EXPECT_TRUE(ranked->empty());
  EXPECT_EQ(lib.store().rank("kitchen timer", 0.0f, 6000)->size(), 5000u);
  lib.exec("UPDATE apps SET last_used_at = 6000 WHERE title = 'Kitchen timer'");
  EXPECT_EQ(titles_of(*lib.store().rank("kitchen timer", 0.5f, 10)),
            (std::vector<std::string>{"Kitchen timer"}));
}

}  // namespace
}  // namespace doskel::store
