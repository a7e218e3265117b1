// The statements behind the library screen's page: which live apps match the
// person's filters and in which order they are listed. Kept apart from the
// store so the order can be checked against the indexes that serve it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite/connection.hpp"
#include "store/store/records/apps.hpp"

namespace doskel::store {

// The apps of the store's owner that are not in the trash.
inline constexpr std::string_view kLiveApps = "owner = owner() AND deleted_at IS NULL";

// The summary row with the chain's first request only.
inline constexpr std::string_view kBriefColumns =
    "SELECT id, title, substr(prompt, 1, instr(prompt || ' \xE2\x86\x92 ', ' \xE2\x86\x92 ') - 1), "
    "use_count, created_at, last_used_at, language, public, "
    "provider = 'shared', category, design_system, completed ";

// Where the previous page of the same view ended: its last row's values in
// every order's columns. A page that follows it starts right after that row
// in the index instead of skipping the rows before it one by one.
struct PageKey {
  bool downloaded = false;
  std::int64_t use_count = 0;
  std::int64_t created_at = 0;
  std::int64_t last_used_at = 0;
  std::int64_t id = 0;
  std::string title;
};

PageKey page_key_of(const AppSummary& last);

struct AppPageStatements {
  // Counts the matching apps; empty when no filter narrows the live apps, so
  // their count serves for both.
  std::string count;
  std::vector<CellValue> count_params;
  // The page itself, in the screen's order.
  std::string rows;
  std::vector<CellValue> params;
  // After a key in the person's own apps, the downloaded ones that follow
  // them in the same order; empty when there are none to follow.
  std::string rest;
  std::vector<CellValue> rest_params;
  std::uint64_t size = 0;
};

// The page size is clamped to 1..`most` (`most` when none is asked). With
// `after`, the page starts after that row and the query's offset is not
// used.
AppPageStatements app_page_statements(const AppsQuery& query, std::uint64_t most,
                                      const std::optional<PageKey>& after = std::nullopt);

// A search by text (query.q holds words): the page at the query's offset,
// of `size` apps at most, and how many apps match; `live` is how many live
// apps the owner has. With `after`, the page starts right after that row
// and the offset only numbers it.
struct SearchPage {
  std::vector<AppSummary> apps;
  std::uint64_t total = 0;
};
Result<SearchPage> search_page(Connection& db, const AppsQuery& query, std::uint64_t size, std::int64_t live,
                               const std::optional<PageKey>& after);

}  // namespace doskel::store
