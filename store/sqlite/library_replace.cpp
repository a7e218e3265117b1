// Making a picked library file the content of the library. The file is
// taken in as a private copy that is checked, upgraded and stripped of the
// rights it would give on this computer before anything changes; the
// current content is copied aside first and put back when the new content
// cannot be brought to the current schema, so a failed replacement leaves
// the library as it was.
#include <thread>

#include "base/diagnostics.hpp"
#include "base/error.hpp"
#include "base/try.hpp"
#include "store/sqlite/library_intake.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/store/transfer_progress.hpp"

namespace doskel::store {

namespace {

constexpr int kPagesPerStep = 256;

// Copies every page of `from`'s main database over `to`'s, 256 pages a
// step, each step reported when `report` is set. A step that finds either
// file locked by another program is tried again after a short pause until
// `busy_limit` has passed. A copy that does not finish is rolled back by
// SQLite.
Result<void> copy_pages(Connection& from, Connection& to, std::chrono::nanoseconds busy_limit,
                        bool report = false) {
  // The connection's own wait would hold every step for seconds; the
  // bounded retry below does the waiting instead.
  set_busy_timeout(to, 0);
  sqlite3_backup* backup = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
  if (!backup) {
    std::string message = sqlite3_errmsg(to.raw());
    set_busy_timeout(to, kLibraryBusyTimeoutMs);
    return fail(message);
  }
  auto deadline = std::chrono::steady_clock::now() + busy_limit;
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(backup, kPagesPerStep);
    if (report && (rc == SQLITE_OK || rc == SQLITE_DONE)) {
      const auto total = static_cast<std::uint64_t>(sqlite3_backup_pagecount(backup));
      report_transfer_progress(total - static_cast<std::uint64_t>(sqlite3_backup_remaining(backup)), total);
    }
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_OK) continue;
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    break;
  }
  sqlite3_backup_finish(backup);
  set_busy_timeout(to, kLibraryBusyTimeoutMs);
  if (rc == SQLITE_DONE) return {};
  if (sqlite3_errcode(to.raw()) == rc) return fail(sqlite3_errmsg(to.raw()));
  return fail(sqlite3_errstr(rc));
}

}  // namespace

Result<void> replace_library_file(SqliteStore& store, const std::string& path,
                                  std::chrono::nanoseconds busy_limit) {
  if (!store.owner().empty()) return fail(std::string(kSharedReplaceText));
  if (!check_regular_file(path)) return fail(std::string(kNotDatabaseText));
  TRY(folder, transfer_temp_folder(store.path()));
  // A backup cannot change the page size of a library in WAL mode, so the
  // copy is made in the library's.
  std::int64_t page_size = 0;
  {
    auto db = store.lock_connection();
    TRY(size, query_int(db.db(), "PRAGMA main.page_size"));
    page_size = size;
  }
  TRY(copy, PrivateTempFile::create(folder, "brisel-import-"));
  IntakeOptions options;
  options.page_size = page_size;
  options.integrity = true;
  TRY_VOID(take_in_library_file(path, copy.path(), options));
  TRY_VOID(withhold_rights(copy.path()));
  TRY(from, open_outside_file(copy.path().string(), true));

  auto db = store.lock_connection();
  // The numbers this library has given: pages' storage spaces are keyed by
  // them, so the new content gives none of them to an app of its own.
  TRY(given, query_int(db.db(), "SELECT " + next_app_id_sql("main") + " - 1"));
  // Every current app goes for good without a row deleted, so the list of
  // apps gone is written here: their pages' storage spaces must be cleared
  // (an app of the new content may even carry one of their numbers). The
  // list not taken yet is overwritten with the content, so it comes along.
  TRY(current, fetch_rows(db.db(),
                          "SELECT json_group_array(id) FROM (SELECT id FROM apps UNION "
                          "SELECT CAST(substr(key, 10) AS INTEGER) FROM meta WHERE owner = '' AND key LIKE "
                          "'app-gone:%')"));
  TRY(current_ids, read_text(current.front(), 0));
  // The current content, kept until the new one is in place and upgraded.
  TRY(saved, PrivateTempFile::create(folder, "brisel-replace-"));
  {
    TRY(saved_db, Connection::open(saved.path().string()));
    TRY_VOID(copy_pages(db.db(), saved_db, busy_limit));
  }

  TRY_VOID(copy_pages(from, db.db(), busy_limit, true));
  auto upgraded = init_schema(db.db());
  if (upgraded) {
    TRY_VOID(execute_sql(db.db(),
                         "INSERT INTO meta(owner, key, value) VALUES ('', ?1, ?2) ON CONFLICT(owner, key) DO "
                         "UPDATE SET value = max(CAST(value AS INTEGER), CAST(excluded.value AS INTEGER))",
                         {cell_text(std::string(kAppHighWaterKey)), cell_int(given)}));
    TRY_VOID(execute_sql(db.db(),
                         "INSERT INTO meta(owner, key, value) SELECT '', 'app-gone:' || value, '' FROM "
                         "json_each(?1) WHERE true ON CONFLICT(owner, key) DO NOTHING",
                         {cell_text(current_ids)}));
    // The picked file's kept count is its writer's word; the apps are the truth.
    auto corrected = reconcile_live_counts(db.db());
    if (!corrected) return std::unexpected(corrected.error());
    if (*corrected)
      log_line("replace_library: the kept count of apps did not match the apps and was recounted");
    return {};
  }

  auto restored = [&]() -> Result<void> {
    TRY(saved_db, open_outside_file(saved.path().string(), true));
    return copy_pages(saved_db, db.db(), busy_limit);
  }();
  if (!restored) {
    log_line("replace_library could not put the previous library back: " + restored.error().message);
    // The only copy of the previous library must outlive this call.
    auto kept = saved.path().string() + ".kept";
    std::error_code ec;
    std::filesystem::rename(saved.path(), kept, ec);
    if (!ec) log_line("the previous library is kept at " + kept);
  }
  return std::unexpected(upgraded.error());
}

Result<void> SqliteStore::replace_library(const std::string& path) {
  return replace_library_file(*this, path, kReplaceBusyLimit);
}

}  // namespace doskel::store
