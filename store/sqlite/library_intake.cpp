#include "store/sqlite/library_intake.hpp"

#include <sqlite3.h>

#include "base/error.hpp"
#include "base/try.hpp"
#include "store/sqlite/library_shape.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/watchdog.hpp"

namespace doskel::store {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds remaining(std::chrono::nanoseconds limit, Clock::time_point started) {
  if (limit == std::chrono::nanoseconds::max()) return limit;
  auto used = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  return used >= limit ? std::chrono::nanoseconds::zero() : limit - used;
}

// The picked file read whole through SQLite into the copy.
Result<void> copy_through_sqlite(Connection& source, const std::filesystem::path& copy,
                                 const IntakeOptions& options) {
  if (options.page_size)
    TRY_VOID(execute_batch(source, "PRAGMA page_size = " + std::to_string(*options.page_size)));
  TRY_VOID(execute_sql(source, "VACUUM INTO ?1", {cell_text(copy.string())}));
  return {};
}

// The copy rebuilt to the current version. Its search index is rebuilt
// first: one that does not match the file's apps would break the upgrade's
// updates and, later, every change to those apps.
Result<void> prepare_copy(Connection& copy) {
  for (const char* index : {"apps_fts", "apps_trgm"}) {
    TRY(present, query_int(copy, "SELECT count(*) FROM sqlite_master WHERE name = ?1", {cell_text(index)}));
    if (present > 0)
      TRY_VOID(
          execute_batch(copy, "INSERT INTO " + std::string(index) + "(" + index + ") VALUES ('rebuild');"));
  }
  TRY_VOID(init_schema(copy));
  TRY_VOID(check_library_structure(copy));
  // A single file, with no write-ahead log beside it, once attached.
  TRY_VOID(fetch_rows(copy, "PRAGMA journal_mode = DELETE"));
  return {};
}

}  // namespace

Result<void> take_in_library_file(const std::string& picked, const std::filesystem::path& copy,
                                  const IntakeOptions& options) {
  auto started = Clock::now();
  Result<void> outcome;
  {
    TRY(source, open_outside_file(picked, true));
    // The picked file's log belongs to whoever wrote it: read, never folded in.
    sqlite3_db_config(source.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    TRY_VOID(check_library_file(source, options.integrity));
    started = Clock::now();
    auto watchdog = start_query_watchdog(options.read_limit, source.interrupt_handle());
    outcome = copy_through_sqlite(source, copy, options);
  }
  if (outcome) {
    TRY(db, open_outside_file(copy.string(), false));
    // Its triggers were found to be the library's own, which keep the search
    // index through a virtual table: the upgrade needs them to run.
    sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
    auto watchdog = start_query_watchdog(remaining(options.read_limit, started), db.interrupt_handle());
    outcome = prepare_copy(db);
  }
  if (options.read_limit != std::chrono::nanoseconds::max() && Clock::now() - started >= options.read_limit)
    return fail(std::string(kSlowReadText));
  return outcome;
}

Result<void> withhold_rights(const std::filesystem::path& copy) {
  TRY(db, open_outside_file(copy.string(), false));
  return execute_batch(db,
                       "BEGIN IMMEDIATE;"
                       "DELETE FROM allowed_hosts;"
                       "DELETE FROM folders;"
                       "DELETE FROM connector_plugins;"
                       "UPDATE connectors SET enabled = 0;"
                       "COMMIT;");
}

}  // namespace doskel::store
