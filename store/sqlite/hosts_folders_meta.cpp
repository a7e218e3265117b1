// Per-owner lists and values outside the apps: the web hosts the person
// allowed, the computer's folders shared with the assistant, and the meta
// values.
#include "base/clock.hpp"
#include "base/diagnostics.hpp"
#include "base/error.hpp"
#include "store/sqlite/meta_values.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

// Separates three outcomes: an error, an empty optional when the key has no row, and the value,
// which may itself be an empty text. It works on a connection the caller has already locked.
Result<std::optional<std::string>> read_meta_value(Connection& db, const std::string& key) {
  auto rows = fetch_rows(db, "SELECT value FROM meta WHERE owner = owner() AND key = ?1", {cell_text(key)});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<std::string>();
  auto value = read_text(rows->front(), 0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// Inserts or overwrites in a single statement and begins no transaction, so it serves both
// meta_set and the reseal transactions, where its failure must reach the caller to cause the
// rollback.
Result<void> write_meta_value(Connection& db, const std::string& key, const std::string& value) {
  auto done =
      execute_sql(db,
                  "INSERT INTO meta(owner, key, value) VALUES (owner(), ?1, ?2) ON CONFLICT(owner, key) DO "
                  "UPDATE SET value = excluded.value",
                  {cell_text(key), cell_text(value)});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Failures are logged and answered as an empty list. One unreadable row discards the hosts
// gathered so far, so the caller gets the full list or nothing.
std::vector<std::string> SqliteStore::allowed_hosts() {
  auto db = lock_connection();
  auto rows = fetch_rows(db.db(), "SELECT host FROM allowed_hosts WHERE owner = owner() ORDER BY host");
  if (!rows) {
    log_line("allowed_hosts failed: " + rows.error().message);
    return {};
  }
  std::vector<std::string> hosts;
  for (const auto& row : *rows) {
    auto host = read_text(row, 0);
    if (!host) {
      log_line("allowed_hosts failed: " + host.error().message);
      return {};
    }
    hosts.push_back(std::move(*host));
  }
  return hosts;
}

// Allowing a host again changes nothing, and its first created_at stays. The caller is not told of
// a failure; it is only logged.
void SqliteStore::allow_host(const std::string& host) {
  auto db = lock_connection();
  auto done =
      execute_sql(db.db(),
                  "INSERT INTO allowed_hosts(owner, host, created_at) VALUES (owner(), ?1, ?2) ON CONFLICT "
                  "DO NOTHING",
                  {cell_text(host), cell_int(now_unix_seconds())});
  if (!done) log_line("allow_host failed: " + done.error().message);
}

// Removing a host that is not on the list succeeds too, as the number of deleted rows is not
// looked at.
Result<void> SqliteStore::remove_host(const std::string& host) {
  auto db = lock_connection();
  auto done = execute_sql(db.db(), "DELETE FROM allowed_hosts WHERE owner = owner() AND host = ?1",
                          {cell_text(host)});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Follows allowed_hosts: the complete list in name order, or an empty one with a line in the log.
std::vector<Folder> SqliteStore::folders() {
  auto db = lock_connection();
  auto rows = fetch_rows(db.db(), "SELECT name, path FROM folders WHERE owner = owner() ORDER BY name");
  if (!rows) {
    log_line("folders failed: " + rows.error().message);
    return {};
  }
  std::vector<Folder> folders;
  for (const auto& row : *rows) {
    auto name = read_text(row, 0);
    auto path = read_text(row, 1);
    if (!name || !path) {
      // When both cells are unreadable, the name's error is the one logged.
      log_line("folders failed: " + (!name ? name.error() : path.error()).message);
      return {};
    }
    folders.push_back(Folder{std::move(*name), std::move(*path)});
  }
  return folders;
}

// A name stands for one folder per owner. Adding "docs" with "/a" and then with "/b" leaves one
// row pointing to "/b", still with the created_at of the first call. The path is stored as given,
// without a check that it exists.
Result<void> SqliteStore::add_folder(const std::string& name, const std::string& path) {
  auto db = lock_connection();
  auto done =
      execute_sql(db.db(),
                  "INSERT INTO folders(owner, name, path, created_at) VALUES (owner(), ?1, ?2, ?3) ON "
                  "CONFLICT(owner, name) DO UPDATE SET path = excluded.path",
                  {cell_text(name), cell_text(path), cell_int(now_unix_seconds())});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Removes only the stored entry; the folder on disk is not touched. An unknown name counts as
// success.
Result<void> SqliteStore::remove_folder(const std::string& name) {
  auto db = lock_connection();
  auto done =
      execute_sql(db.db(), "DELETE FROM folders WHERE owner = owner() AND name = ?1", {cell_text(name)});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Unlike the list readers, it passes a failed read on, so callers can tell it from a key that was
// never set.
Result<std::optional<std::string>> SqliteStore::meta_get(const std::string& key) {
  auto db = lock_connection();
  return read_meta_value(db.db(), key);
}

// Answers nothing, so a value that could not be stored shows only in the log. Code that must know
// uses write_meta_value.
void SqliteStore::meta_set(const std::string& key, const std::string& value) {
  auto db = lock_connection();
  if (auto done = write_meta_value(db.db(), key, value); !done)
    log_line("meta_set failed: " + done.error().message);
}

// Deleting a key that has no row is no failure and logs nothing. Afterwards meta_get answers an
// empty optional, not an empty text.
void SqliteStore::meta_delete(const std::string& key) {
  auto db = lock_connection();
  auto done = execute_sql(db.db(), "DELETE FROM meta WHERE owner = owner() AND key = ?1", {cell_text(key)});
  if (!done) log_line("meta_delete failed: " + done.error().message);
}

}  // namespace doskel::store
