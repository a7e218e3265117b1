// The trash: a delete takes back an app's newest version, or moves the app
// itself to the trash when no version is left; trashed apps and versions
// come back or are removed for good.
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/try.hpp"
#include "store/sqlite/app_rows.hpp"
#include "store/sqlite/record_rows.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// Turns the no-rows error of latest_live_version into an empty optional, so a caller can tell an
// app without a live version from a database failure, which still comes back as an error.
Result<std::optional<LiveVersion>> newest_live(Connection& db, std::int64_t app) {
  auto found = latest_live_version(db, app);
  if (found) return std::optional<LiveVersion>(*found);
  if (found.error().is_no_rows()) return std::optional<LiveVersion>();
  return std::unexpected(found.error());
}

}  // namespace

// Answers nullopt when the app is unknown, belongs to another owner or is already in the trash.
// With live versions 1, 2 and 3, version 3 is trashed and 2 becomes the app's content; with only
// version 1 live, the version and the app are trashed together.
Result<std::optional<DeleteOutcome>> SqliteStore::delete_current(std::int64_t app) {
  auto db = lock_connection();
  TRY(rows, fetch_rows(*db, "SELECT title FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL",
                       {cell_int(app)}));
  if (rows.empty()) return std::nullopt;
  TRY(title, read_text(rows.front(), 0));
  TRY_VOID(check_not_completed(*db, app));

  DeleteOutcome outcome;
  outcome.app_id = app;
  outcome.title = std::move(title);
  // One timestamp serves both updates, so an app and its last version carry the same deletion
  // time.
  const auto t = now_unix_seconds();
  TRY(tx, TransactionGuard::begin(*db));
  TRY(newest, newest_live(*db, app));
  if (newest) {
    TRY_VOID(execute_sql(*db, "UPDATE app_versions SET deleted_at = ?2 WHERE id = ?1",
                         {cell_int(newest->id), cell_int(t)}));
    outcome.version_id = newest->id;
  }
  // This second lookup has to follow the update above: with the newest version now marked as
  // trashed, the same query finds the one before it.
  TRY(before, newest_live(*db, app));
  if (before) {
    TRY_VOID(apply_version_to_app(*db, app, before->id));
    outcome.promoted = before->version;
  } else {
    TRY_VOID(execute_sql(*db, "UPDATE apps SET deleted_at = ?2 WHERE id = ?1", {cell_int(app), cell_int(t)}));
  }
  TRY_VOID(tx.commit());
  return outcome;
}

// The version argument is a row id, not a version number. With it, that trashed version comes
// back, and its app too if that is in the trash; without it, the app itself must be trashed. The
// answer is the app's title, or nullopt when there is nothing to bring back.
Result<std::optional<std::string>> SqliteStore::restore_deleted(std::int64_t app,
                                                                std::optional<std::int64_t> version) {
  auto db = lock_connection();
  // Every early answer below drops the guard, which rolls back.
  TRY(tx, TransactionGuard::begin(*db));
  TRY(apps, fetch_rows(*db, "SELECT deleted_at IS NOT NULL FROM apps WHERE id = ?1 AND owner = owner()",
                       {cell_int(app)}));
  if (apps.empty()) return std::nullopt;
  TRY(app_trashed, read_flag(apps.front(), 0));

  std::optional<LiveVersion> back;
  if (version) {
    TRY(rows,
        fetch_rows(*db,
                   "SELECT id, version FROM app_versions WHERE id = ?1 AND app_id = ?2 AND deleted_at IS "
                   "NOT NULL",
                   {cell_int(*version), cell_int(app)}));
    if (rows.empty()) return std::nullopt;
    TRY(id, read_int(rows.front(), 0));
    TRY(number, read_int(rows.front(), 1));
    back = LiveVersion{id, number};
  } else if (!app_trashed) {
    return std::nullopt;
  } else {
    // The query does not filter on deleted_at, because the versions of a trashed app are usually
    // trashed as well. After 3, 2 and 1 were deleted in turn, version 3 comes back. An app without
    // version rows returns with the content it still holds.
    TRY(rows, fetch_rows(
                  *db, "SELECT id, version FROM app_versions WHERE app_id = ?1 ORDER BY version DESC LIMIT 1",
                  {cell_int(app)}));
    if (!rows.empty()) {
      TRY(id, read_int(rows.front(), 0));
      TRY(number, read_int(rows.front(), 1));
      back = LiveVersion{id, number};
    }
  }

  // Read before the version is revived, or the version would count itself and could not exceed the
  // maximum. With 1 and 3 live, reviving 2 only lists it again, while reviving 4 also changes the
  // app. With none live the maximum is 0, below the first number, 1.
  TRY(live_max,
      query_int(*db,
                "SELECT coalesce(max(version), 0) FROM app_versions WHERE app_id = ?1 AND deleted_at "
                "IS NULL",
                {cell_int(app)}));
  if (app_trashed)
    TRY_VOID(execute_sql(*db, "UPDATE apps SET deleted_at = NULL WHERE id = ?1", {cell_int(app)}));
  if (back) {
    TRY_VOID(
        execute_sql(*db, "UPDATE app_versions SET deleted_at = NULL WHERE id = ?1", {cell_int(back->id)}));
    // Only a version newer than every live one becomes the app's content.
    if (back->version > live_max) TRY_VOID(apply_version_to_app(*db, app, back->id));
  }
  // Read after the content may have changed, so it is the title the app carries now.
  TRY(title, app_title(*db, app));
  TRY_VOID(tx.commit());
  return title;
}

Result<std::vector<DeletedItem>> SqliteStore::deleted_items() {
  auto db = lock_connection();
  // Both halves must keep the same seven columns in the same order; ORDER BY 6 is the deletion
  // time, latest first. A trashed app has NULL for the version columns and a count of its
  // versions, and these are not listed one by one while the app is in the trash.
  return query_records<DeletedItem>(
      *db,
      "SELECT id, NULL, NULL, title, prompt, deleted_at,\n"
      "(SELECT count(*) FROM app_versions v WHERE v.app_id = apps.id)\n"
      "FROM apps WHERE owner = owner() AND deleted_at IS NOT NULL\n"
      "UNION ALL\n"
      "SELECT v.app_id, v.id, v.version, v.title, v.prompt, v.deleted_at, 0\n"
      "FROM app_versions v JOIN apps a ON a.id = v.app_id\n"
      "WHERE a.owner = owner() AND v.deleted_at IS NOT NULL AND a.deleted_at IS NULL\n"
      "ORDER BY 6 DESC");
}

// Removes one trashed version by row id, or the trashed app when no version is given. Live rows do
// not match either statement, so false means that nothing was in the trash under these ids for
// this owner.
Result<bool> SqliteStore::purge(std::int64_t app, std::optional<std::int64_t> version) {
  auto db = lock_connection();
  if (version) {
    TRY(removed,
        execute_sql(*db,
                    "DELETE FROM app_versions WHERE id = ?1 AND app_id = ?2 AND deleted_at IS NOT NULL\n"
                    "AND EXISTS (SELECT 1 FROM apps WHERE id = ?2 AND owner = owner())",
                    {cell_int(*version), cell_int(app)}));
    return removed > 0;
  }
  TRY(removed,
      execute_sql(*db, "DELETE FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS NOT NULL",
                  {cell_int(app)}));
  return removed > 0;
}

Result<std::uint64_t> SqliteStore::purge_all() {
  auto db = lock_connection();
  TRY(tx, TransactionGuard::begin(*db));
  // Apps go first: the second statement then looks only at versions of apps that remain, so a
  // purged app adds one to the sum and not its versions as well.
  TRY(apps, execute_sql(*db, "DELETE FROM apps WHERE owner = owner() AND deleted_at IS NOT NULL"));
  TRY(versions, execute_sql(*db,
                            "DELETE FROM app_versions WHERE deleted_at IS NOT NULL\n"
                            "AND app_id IN (SELECT id FROM apps WHERE owner = owner())"));
  TRY_VOID(tx.commit());
  return static_cast<std::uint64_t>(apps + versions);
}

}  // namespace doskel::store
