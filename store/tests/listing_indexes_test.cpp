// The library screen's page must walk an index in its own order: a plan that
// sorts (a temporary b-tree) costs a sort of every app for each page.
#include <gtest/gtest.h>

#include "store/sqlite/app_page_query.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

std::string plan_of(TestLibrary& lib, const std::string& sql, const std::vector<CellValue>& params) {
  std::string plan;
  for (const auto& row : lib.rows("EXPLAIN QUERY PLAN " + sql, params)) {
    auto detail = read_text(row, 3);
    if (detail) plan += *detail + "\n";
  }
  return plan;
}

TEST(ListingIndexes, EveryPageOrderWalksAnIndexInsteadOfSorting) {
  TestLibrary lib;
  struct Order {
    const char* sort;
    const char* index;
  };
  const Order orders[] = {{"", "apps_page_recent"},
                          {"bogus", "apps_page_recent"},
                          {"newest", "apps_page_newest"},
                          {"used", "apps_page_used"},
                          {"name", "apps_page_name"}};
  for (const auto& order : orders) {
    for (const char* kind : {"", "mine", "downloaded"}) {
      for (const char* category : {"", "games", "other"}) {
        for (const char* q : {"", "blue tool"}) {
          AppsQuery query;
          query.sort = order.sort;
          query.kind = kind;
          query.category = category;
          query.q = q;
          query.offset = 50;
          const auto statements = app_page_statements(query, 1000);
          const auto plan = plan_of(lib, statements.rows, statements.params);
          SCOPED_TRACE(std::string(order.sort) + "/" + kind + "/" + category + "/" + q + "\n" + plan);
          EXPECT_NE(plan.find(std::string("USING INDEX ") + order.index + " "), std::string::npos);
          EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);
        }
      }
    }
  }
}

// A page that goes on from the previous page's last row seeks that row in
// the same index, in either kind of app, and so does the list of downloaded
// apps that follows the person's own.
TEST(ListingIndexes, PagesAfterAKeySeekTheIndexInsteadOfSorting) {
  TestLibrary lib;
  const std::pair<const char*, const char*> orders[] = {{"", "apps_page_recent"},
                                                        {"newest", "apps_page_newest"},
                                                        {"used", "apps_page_used"},
                                                        {"name", "apps_page_name"}};
  for (const auto& [sort, index] : orders) {
    for (bool downloaded : {false, true}) {
      for (const char* q : {"", "blue tool"}) {
        AppsQuery query;
        query.sort = sort;
        query.q = q;
        query.offset = 50;
        PageKey key{downloaded, 3, 40, 50, 60, "App 60"};
        const auto statements = app_page_statements(query, 1000, key);
        for (const auto& [sql, params] : {std::pair{statements.rows, statements.params},
                                          std::pair{statements.rest, statements.rest_params}}) {
          if (sql.empty()) continue;
          const auto plan = plan_of(lib, sql, params);
          SCOPED_TRACE(std::string(sort) + "/" + (downloaded ? "downloaded" : "mine") + "/" + q + "\n" + sql +
                       "\n" + plan);
          EXPECT_NE(plan.find(std::string("USING INDEX ") + index + " "), std::string::npos);
          EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);
        }
      }
    }
  }
}

// A search's count reads every match: it looks up the apps the trigram
// index lists rather than walking an owner index over the whole library.
TEST(ListingIndexes, SearchCountLooksUpTheIndexedCandidatesById) {
  TestLibrary lib;
  for (const char* kind : {"", "mine", "downloaded"}) {
    for (const char* category : {"", "games", "other"}) {
      AppsQuery query;
      query.kind = kind;
      query.category = category;
      query.q = "blue tool";
      const auto statements = app_page_statements(query, 1000);
      const auto plan = plan_of(lib, statements.count, statements.count_params);
      SCOPED_TRACE(std::string(kind) + "/" + category + "\n" + plan);
      EXPECT_NE(plan.find("SEARCH apps USING INTEGER PRIMARY KEY"), std::string::npos);
      EXPECT_EQ(plan.find("INDEX apps_"), std::string::npos);
    }
  }
}

TEST(ListingIndexes, AreMadeWhereMissingWithoutChangingTheSchemaVersion) {
  TestLibrary lib;
  // A library written without them (by a program that does not make them)
  // gets them back on the next open.
  lib.exec("DROP INDEX apps_page_name; DROP INDEX apps_live_updated;");
  auto reopened = SqliteStore::open(lib.file().string());
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(lib.integer("SELECT count(*) FROM sqlite_master WHERE name IN ('apps_page_name', "
                        "'apps_live_updated')"),
            2);
  EXPECT_EQ(lib.integer("PRAGMA user_version"), kSchemaVersion);
}

}  // namespace
}  // namespace doskel::store
