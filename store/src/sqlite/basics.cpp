// Counting and clearing the owner's apps, and the allowed web hosts as listed.
#include "base/diagnostics.hpp"
#include "sqlite/rows.hpp"
#include "sqlite/sqlite_store.hpp"

namespace doskel::store {

StoreResult<std::int64_t> SqliteStore::count_apps() {
  auto db = lock_connection();
  return query_int(db.db(), "SELECT COUNT(*) FROM apps WHERE owner = owner() AND deleted_at IS NULL");
}

// Unlike count_apps this does not test deleted_at, so apps in the trash are removed for good as
// well.
StoreResult<void> SqliteStore::clear_apps() {
  auto db = lock_connection();
  // Versions, windows and pictures go with their apps by the schema's cascades.
  auto done = execute_sql(db.db(), "DELETE FROM apps WHERE owner = owner();");
  if (!done) return std::unexpected(done.error());
  return {};
}

// There is no way to return an error here: a failed query is logged and looks to the caller like
// an empty list.
std::vector<std::string> SqliteStore::allowed_hosts() {
  auto db = lock_connection();
  auto rows = fetch_rows(db.db(), "SELECT host FROM allowed_hosts WHERE owner = owner() ORDER BY host");
  std::vector<std::string> hosts;
  if (!rows) {
    log_line("allowed_hosts failed: " + rows.error().text());
    return hosts;
  }
  for (const auto& row : *rows) {
    auto host = read_text(row, 0);
    if (!host) {
      log_line("allowed_hosts failed: " + host.error().text());
      // One unreadable row drops the hosts already read too, so the caller gets the full list or
      // none of it.
      return {};
    }
    hosts.push_back(std::move(*host));
  }
  return hosts;
}

// Removing a host that is not listed deletes nothing and is no error; a real failure is only
// logged, so the caller does not learn of it.
void SqliteStore::remove_host(const std::string& host) {
  auto db = lock_connection();
  auto done = execute_sql(db.db(), "DELETE FROM allowed_hosts WHERE owner = owner() AND host = ?1",
                          {cell_text(host)});
  if (!done) log_line("remove_host failed: " + done.error().text());
}

}  // namespace doskel::store
