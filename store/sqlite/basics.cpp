// Counting and clearing the owner's apps.
#include "base/error.hpp"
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

}  // namespace doskel::store
