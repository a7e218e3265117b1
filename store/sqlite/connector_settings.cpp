// Connector settings, their on/off switch and plug-in approvals, and the
// re-sealing of every secret setting when the vault's key changes. Secret
// values arrive sealed and are kept and answered as opaque texts; the store
// never opens them.
#include <map>

#include "base/clock.hpp"
#include "base/diagnostics.hpp"
#include "base/error.hpp"
#include "base/try.hpp"
#include "store/sqlite/meta_values.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// The answer of apply_reseal when a row no longer holds the sealed text the caller started from.
// Nothing has been written by then, so the caller can read the secrets afresh and start over.
constexpr std::string_view kSecretChangedText = "a secret changed while it was being re-encrypted; try again";

// Answers an empty list, not an error, for a connector without stored values. One unreadable row
// fails the whole read, so a caller never gets part of the settings.
Result<std::vector<ConnectorValue>> read_values(Connection& db, const std::string& connector) {
  TRY(rows,
      fetch_rows(db,
                 "SELECT key, value, secret FROM connector_values WHERE owner = owner() AND connector = ?1 "
                 "ORDER BY key",
                 {cell_text(connector)}));
  std::vector<ConnectorValue> values;
  for (const auto& row : rows) {
    TRY(key, read_text(row, 0));
    TRY(value, read_text(row, 1));
    TRY(secret, read_flag(row, 2));
    values.push_back(ConnectorValue{std::move(key), std::move(value), secret});
  }
  return values;
}

// The values come out exactly as stored, still sealed. The query sets no order, so callers must
// not rely on one.
Result<std::vector<SecretRow>> read_secret_rows(Connection& db) {
  TRY(rows,
      fetch_rows(db,
                 "SELECT connector, key, value FROM connector_values WHERE owner = owner() AND secret = 1"));
  std::vector<SecretRow> secrets;
  for (const auto& row : rows) {
    TRY(connector, read_text(row, 0));
    TRY(key, read_text(row, 1));
    TRY(value, read_text(row, 2));
    secrets.push_back(SecretRow{std::move(connector), std::move(key), std::move(value)});
  }
  return secrets;
}

// Opens no transaction of its own: both reseal paths call it inside theirs, so the meta values and
// the re-sealed secrets become visible together or not at all. A key listed twice ends with its
// later value.
Result<void> write_meta_pairs(Connection& db, const std::vector<MetaPair>& meta) {
  for (const auto& [key, value] : meta) TRY_VOID(write_meta_value(db, key, value));
  return {};
}

// Reads and rewrites the secrets under one write transaction, so no other connection can change a
// value between the read and its update. The price is that the file's write lock is held while the
// callback runs for every secret. Any failure returns before the commit, and dropping the guard
// undoes the rows already updated.
Result<void> reseal_in_transaction(Connection& db, const ResealFn& reseal,
                                   const std::vector<MetaPair>& meta) {
  TRY(tx, TransactionGuard::begin(db));
  TRY(secrets, read_secret_rows(db));
  for (const auto& secret : secrets) {
    // The callback gets the place of the secret as well as its sealed text: key "token" of
    // connector "mail" is passed as "mail/token".
    auto sealed = reseal(secret.connector + "/" + secret.key, secret.value);
    if (!sealed) return fail(sealed.error());
    // Matching on connector and key is enough here, without comparing the old value as
    // apply_reseal does, because the row was read inside this same transaction.
    TRY_VOID(execute_sql(
        db, "UPDATE connector_values SET value = ?3 WHERE owner = owner() AND connector = ?1 AND key = ?2",
        {cell_text(secret.connector), cell_text(secret.key), cell_text(*sealed)}));
  }
  TRY_VOID(write_meta_pairs(db, meta));
  return tx.commit();
}

}  // namespace

// A failed read is logged and answered as an empty list, so the caller cannot tell it from a
// connector that has no settings.
std::vector<ConnectorValue> SqliteStore::connector_values(const std::string& connector) {
  auto db = lock_connection();
  auto values = read_values(db.db(), connector);
  if (!values) {
    log_line("connector_values failed: " + values.error().message);
    return {};
  }
  return std::move(*values);
}

// Merges rather than replaces: keys missing from the list keep their stored values, and a key
// listed twice ends with the later one. An empty list still creates the connector or renews its
// updated_at. The connector row is written first because the value rows belong to it, and one
// transaction covers both.
Result<void> SqliteStore::set_connector_values(const std::string& connector,
                                               const std::vector<ConnectorValue>& values) {
  auto db = lock_connection();
  TRY(tx, TransactionGuard::begin(db.db()));
  // A new connector starts switched on; an existing one keeps its switch.
  TRY_VOID(
      execute_sql(db.db(),
                  "INSERT INTO connectors(owner, id, enabled, updated_at) VALUES (owner(), ?1, 1, ?2) ON "
                  "CONFLICT(owner, id) DO UPDATE SET updated_at = excluded.updated_at",
                  {cell_text(connector), cell_int(now_unix_seconds())}));
  for (const auto& v : values)
    TRY_VOID(execute_sql(
        db.db(),
        "INSERT INTO connector_values(owner, connector, key, value, secret) VALUES (owner(), ?1, ?2, "
        "?3, ?4) ON CONFLICT(owner, connector, key) DO UPDATE SET value = excluded.value, secret = "
        "excluded.secret",
        {cell_text(connector), cell_text(v.key), cell_text(v.value), cell_int(v.secret ? 1 : 0)}));
  return tx.commit();
}

// No value means either that the connector has no row or that the read failed; only the failure
// leaves a line in the log. A stored "off" is answered as false, so callers must test for presence
// before they test the flag.
std::optional<bool> SqliteStore::connector_enabled(const std::string& connector) {
  auto db = lock_connection();
  auto rows = fetch_rows(db.db(), "SELECT enabled FROM connectors WHERE owner = owner() AND id = ?1",
                         {cell_text(connector)});
  if (!rows) {
    log_line("connector_enabled failed: " + rows.error().message);
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  auto on = read_flag(rows->front(), 0);
  if (!on) {
    log_line("connector_enabled failed: " + on.error().message);
    return std::nullopt;
  }
  return *on;
}

// Changes an existing row only. For an unknown connector the update matches nothing, no row is
// created, and the answer is still success.
Result<void> SqliteStore::set_connector_enabled(const std::string& connector, bool enabled) {
  auto db = lock_connection();
  TRY_VOID(execute_sql(
      db.db(), "UPDATE connectors SET enabled = ?2, updated_at = ?3 WHERE owner = owner() AND id = ?1",
      {cell_text(connector), cell_int(enabled ? 1 : 0), cell_int(now_unix_seconds())}));
  return {};
}

Result<void> SqliteStore::delete_all_connectors() {
  auto db = lock_connection();
  // Both statements run; the first failure is the answer. Approvals stay.
  auto values = execute_sql(db.db(), "DELETE FROM connector_values WHERE owner = owner()");
  // No transaction joins the two statements, so values already deleted stay deleted when this one
  // fails.
  auto connectors = execute_sql(db.db(), "DELETE FROM connectors WHERE owner = owner()");
  if (!values) return std::unexpected(values.error());
  if (!connectors) return std::unexpected(connectors.error());
  return {};
}

Result<void> SqliteStore::delete_connector(const std::string& connector) {
  auto db = lock_connection();
  // The approval goes even when the settings could not; the first failure is
  // the answer. The settings' values go with the connector by cascade.
  auto settings = execute_sql(db.db(), "DELETE FROM connectors WHERE owner = owner() AND id = ?1",
                              {cell_text(connector)});
  auto approval = execute_sql(db.db(), "DELETE FROM connector_plugins WHERE owner = owner() AND id = ?1",
                              {cell_text(connector)});
  if (!settings) return std::unexpected(settings.error());
  if (!approval) return std::unexpected(approval.error());
  return {};
}

// Answers the stored hash for the caller to compare; nothing is compared here. As in
// connector_enabled, a missing row and a failed read both give no value, and only the failure is
// logged.
std::optional<std::string> SqliteStore::plugin_approval(const std::string& id) {
  auto db = lock_connection();
  auto rows = fetch_rows(db.db(), "SELECT hash FROM connector_plugins WHERE owner = owner() AND id = ?1",
                         {cell_text(id)});
  if (!rows) {
    log_line("plugin_approval failed: " + rows.error().message);
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  auto hash = read_text(rows->front(), 0);
  if (!hash) {
    log_line("plugin_approval failed: " + hash.error().message);
    return std::nullopt;
  }
  return std::move(*hash);
}

// Keeps one approval per id: approving again replaces the earlier hash and renews approved_at.
Result<void> SqliteStore::set_plugin_approval(const std::string& id, const std::string& hash) {
  auto db = lock_connection();
  TRY_VOID(execute_sql(
      db.db(),
      "INSERT INTO connector_plugins(owner, id, hash, approved_at) VALUES (owner(), ?1, ?2, ?3) ON "
      "CONFLICT(owner, id) DO UPDATE SET hash = excluded.hash, approved_at = excluded.approved_at",
      {cell_text(id), cell_text(hash), cell_int(now_unix_seconds())}));
  return {};
}

// Merges three tables by connector id, so an id found in any one of them gets an entry. With a
// switch and values for "a" and only an approval for "b", the answer holds "a" and "b", and "b"
// keeps the defaults of ConnectorState for its switch and values.
Result<std::vector<ConnectorState>> SqliteStore::connector_states() {
  auto db = lock_connection();
  std::map<std::string, ConnectorState> states;
  // Finds the entry or creates it on first mention, so the three loops need not care which table
  // names an id first.
  auto state = [&](const std::string& id) -> ConnectorState& {
    auto& s = states[id];
    s.id = id;
    return s;
  };
  TRY(switches, fetch_rows(db.db(), "SELECT id, enabled FROM connectors WHERE owner = owner()"));
  for (const auto& row : switches) {
    TRY(id, read_text(row, 0));
    TRY(on, read_flag(row, 1));
    state(id).enabled = on;
  }
  // Ordering by key within each connector makes every values list come out in key order, since the
  // loop only appends.
  TRY(values,
      fetch_rows(db.db(),
                 "SELECT connector, key, value, secret FROM connector_values WHERE owner = owner() ORDER BY "
                 "connector, key"));
  for (const auto& row : values) {
    TRY(connector, read_text(row, 0));
    TRY(key, read_text(row, 1));
    TRY(value, read_text(row, 2));
    TRY(secret, read_flag(row, 3));
    state(connector).values.push_back(ConnectorValue{std::move(key), std::move(value), secret});
  }
  TRY(approvals, fetch_rows(db.db(), "SELECT id, hash FROM connector_plugins WHERE owner = owner()"));
  for (const auto& row : approvals) {
    TRY(id, read_text(row, 0));
    TRY(hash, read_text(row, 1));
    state(id).approval = std::move(hash);
  }
  std::vector<ConnectorState> out;
  out.reserve(states.size());
  // Walking the map gives the entries in ascending id order. Only the states are moved out; the
  // map's keys are left alone.
  for (auto& [id, s] : states) out.push_back(std::move(s));
  return out;
}

// Does the whole re-sealing in one call, with the callback run inside the transaction. On failure
// only the message text of the error is passed on.
Result<void> SqliteStore::reseal_secrets(const ResealFn& reseal, const std::vector<MetaPair>& meta) {
  auto db = lock_connection();
  auto done = reseal_in_transaction(db.db(), reseal, meta);
  if (!done) return std::unexpected(done.error().message);
  return {};
}

// The first half of re-sealing in two steps: the caller takes these rows, seals the values anew
// with no transaction open, and hands old and new texts to apply_reseal.
Result<std::vector<SecretRow>> SqliteStore::secret_rows() {
  auto db = lock_connection();
  return read_secret_rows(db.db());
}

// Since no transaction spans the time after secret_rows, each update also demands that the stored
// value still equals old_value. If "A" was read and "B" has been saved since, the update changes 0
// rows and the call fails. That rolls back the earlier rows too, so secrets are never left half
// under the new key. The same row listed twice with a differing new value fails likewise, as the
// first update has already replaced the old text.
Result<void> SqliteStore::apply_reseal(const std::vector<ResealRow>& rows,
                                       const std::vector<MetaPair>& meta) {
  auto db = lock_connection();
  TRY(tx, TransactionGuard::begin(db.db()));
  for (const auto& row : rows) {
    TRY(changed,
        execute_sql(db.db(),
                    "UPDATE connector_values SET value = ?4 WHERE owner = owner() AND connector = ?1 AND "
                    "key = ?2 AND value = ?3",
                    {cell_text(row.connector), cell_text(row.key), cell_text(row.old_value),
                     cell_text(row.new_value)}));
    // The value was changed or removed since it was read.
    if (changed != 1) return fail(std::string(kSecretChangedText));
  }
  // Comes last, so the meta values are written only once every listed row has matched.
  TRY_VOID(write_meta_pairs(db.db(), meta));
  return tx.commit();
}

}  // namespace doskel::store
