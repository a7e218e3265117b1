// The statements behind the library screen's page: which live apps match the
// person's filters and in which order they are listed. Kept apart from the
// store so the order can be checked against the indexes that serve it.
#pragma once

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

struct AppPageStatements {
  // Counts the matching apps; empty when no filter narrows the live apps, so
  // their count serves for both.
  std::string count;
  // The page itself, in the screen's order.
  std::string rows;
  std::vector<CellValue> params;
};

// The page size is clamped to 1..`most` (`most` when none is asked).
AppPageStatements app_page_statements(const AppsQuery& query, std::uint64_t most);

}  // namespace doskel::store
