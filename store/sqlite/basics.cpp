// Counting and clearing the owner's apps, and the numbers of those gone.
#include "base/error.hpp"
#include "base/try.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

Result<std::int64_t> SqliteStore::count_apps() {
  auto db = lock_connection();
  return query_int(db.db(), "SELECT coalesce((SELECT live FROM app_live_counts WHERE owner = owner()), 0)");
}

Result<void> SqliteStore::clear_apps() {
  auto db = lock_connection();
  // Versions, windows and pictures go with their apps by the schema's cascades.
  auto done = execute_sql(db.db(), "DELETE FROM apps WHERE owner = owner();");
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<std::vector<std::int64_t>> SqliteStore::take_gone_apps() {
  auto db = lock_connection();
  TRY(rows, fetch_rows(db.db(),
                       "DELETE FROM meta WHERE owner = owner() AND key LIKE 'app-gone:%' "
                       "RETURNING CAST(substr(key, 10) AS INTEGER)"));
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    TRY(id, read_int(row, 0));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace doskel::store
