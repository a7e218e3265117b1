/*
 * Keeps the pairs of placeholder and real value in a SQLite file, sealed, with an in-memory copy
 * for lookups both ways. One random key, stored in "meta" under the vault's seal, yields two
 * working keys: one computes placeholders, the other seals values. Opening prunes the log, obtains
 * the key and loads the tokens; new placeholders enter memory at once and wait in `pending` until
 * privacy_save_tokens writes them. When the vault's key changes, the privacy key is staged under
 * the new one, then settled or unstaged.
 */
#include "core/privacy/privacy_store.hpp"

#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/clock.hpp"
#include "base/text/hex.hpp"
#include "base/try.hpp"

namespace doskel::core::privacy {
namespace {

// Given to the vault both when sealing and when unsealing the privacy key; the two sides must
// match for the key to open.
constexpr std::string_view kKeyAssociatedData = "privacy/key";
constexpr std::string_view kKeyName = "key";
// The privacy key sealed under the vault's next key while the vault's key
// changes; see privacy_key_stage.
constexpr std::string_view kStagedKeyName = "key_next";

constexpr std::string_view kCreateTokens =
    "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tokens (token TEXT PRIMARY KEY, category TEXT NOT NULL, sealed TEXT NOT "
    "NULL);";
constexpr std::string_view kCreateLog =
    "CREATE TABLE IF NOT EXISTS log (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, task INTEGER NOT NULL,"
    " kind TEXT NOT NULL, source TEXT NOT NULL, model TEXT NOT NULL, counts TEXT NOT NULL, sent TEXT NOT "
    "NULL);"
    "CREATE INDEX IF NOT EXISTS log_at ON log (at);";

// HMAC-SHA256 over the parts, each followed by one zero byte.
store::SealKey framed_mac(const store::SealKey& key, std::initializer_list<std::string_view> parts) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  const unsigned char zero = 0;
  for (auto part : parts) {
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    crypto_auth_hmacsha256_update(&state, &zero, 1);
  }
  store::SealKey out{};
  crypto_auth_hmacsha256_final(&state, out.data());
  // The hash state is derived from the key, so it is wiped along with the other key copies.
  sodium_memzero(&state, sizeof state);
  return out;
}

std::optional<store::SealKey> key_from_hex(std::string_view text) {
  // The key travels as hex, 64 digits for 32 bytes. The length is checked before memcpy, which
  // copies key.size() bytes whatever was decoded.
  if (text.size() != 64) return std::nullopt;
  auto bytes = hex_decode(text);
  if (!bytes) return std::nullopt;
  store::SealKey key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

Result<std::string> meta_value(store::Connection& db, std::string_view name) {
  TRY(rows, store::fetch_rows(db, "SELECT v FROM meta WHERE k = ?1", {store::cell_text(std::string(name))}));
  // A missing row comes back as an empty string, which callers test with empty(); a value that is
  // not text is reported as damage.
  if (rows.empty()) return std::string();
  const auto* value = std::get_if<std::string>(&rows.front().front());
  if (!value) return std::unexpected(Error::corrupt(std::string(kPrivacyKeyDamagedText)));
  return *value;
}

Result<store::SealKey> open_key(std::string_view sealed, const VaultSealFn& vault_unseal) {
  TRY(opened, vault_unseal(kKeyAssociatedData, sealed));
  auto key = key_from_hex(opened);
  // Wiped before the result is checked, so the hex copy is gone on the failing path too.
  sodium_memzero(opened.data(), opened.size());
  if (!key) return std::unexpected(Error::corrupt(std::string(kPrivacyKeyDamagedText)));
  return *key;
}

// The staged row takes the place of "key" in one transaction.
Result<void> promote_staged_key(store::Connection& db) {
  TRY_VOID(store::execute_batch(db, "BEGIN IMMEDIATE"));
  // The steps run in a lambda so that each early return, a failed COMMIT included, reaches the
  // ROLLBACK below.
  auto moved = [&]() -> Result<void> {
    // The EXISTS guard leaves "key" alone when nothing is staged; without it the subquery would
    // yield NULL, which the NOT NULL column refuses.
    TRY_VOID(store::execute_sql(
        db,
        "UPDATE meta SET v = (SELECT v FROM meta WHERE k = ?2) WHERE k = ?1 AND "
        "EXISTS (SELECT 1 FROM meta WHERE k = ?2)",
        {store::cell_text(std::string(kKeyName)), store::cell_text(std::string(kStagedKeyName))}));
    TRY_VOID(store::execute_sql(db, "DELETE FROM meta WHERE k = ?1",
                                {store::cell_text(std::string(kStagedKeyName))}));
    return store::execute_batch(db, "COMMIT");
  }();
  if (!moved) (void)store::execute_batch(db, "ROLLBACK");
  return moved;
}

// Tries the "key" row, then the staged row, and makes a new key only when no "key" row exists. A
// key that is present but does not open is returned as an error and not replaced, because tokens
// sealed under it could not be read with a fresh one.
Result<store::SealKey> read_or_make_key(store::Connection& db, const VaultSealFn& vault_seal,
                                        const VaultSealFn& vault_unseal) {
  TRY(sealed, meta_value(db, kKeyName));
  if (!sealed.empty()) {
    auto key = open_key(sealed, vault_unseal);
    if (key) return key;
    // The vault's key changed after the privacy key was staged under the new
    // one and before the move finished: the staged row is the one to keep.
    TRY(staged, meta_value(db, kStagedKeyName));
    // With no usable staged row the caller gets the first error, the one about "key" itself.
    if (staged.empty()) return key;
    auto staged_key = open_key(staged, vault_unseal);
    if (!staged_key) return key;
    TRY_VOID(promote_staged_key(db));
    return staged_key;
  }
  // First use of this file. The hex form is wiped before the sealing result is checked, and the
  // plain INSERT fails instead of overwriting if a "key" row has appeared meanwhile.
  store::SealKey key{};
  randombytes_buf(key.data(), key.size());
  std::string hex = hex_encode(key.data(), key.size());
  auto sealed_new = vault_seal(kKeyAssociatedData, hex);
  sodium_memzero(hex.data(), hex.size());
  if (!sealed_new) return std::unexpected(sealed_new.error());
  TRY_VOID(store::execute_sql(db, "INSERT INTO meta (k, v) VALUES (?1, ?2)",
                              {store::cell_text(std::string(kKeyName)), store::cell_text(*sealed_new)}));
  return key;
}

// The file as it is, never created: nothing when there is none.
Result<std::optional<store::Connection>> open_existing(const std::filesystem::path& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(path, error)) return std::optional<store::Connection>();
  TRY(db, store::Connection::open(path.string()));
  store::set_busy_timeout(db, 5000);
  // A database without the "meta" table counts as no store, so later reads of "meta" do not fail
  // on a missing table.
  TRY(rows, store::fetch_rows(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'"));
  if (rows.empty()) return std::optional<store::Connection>();
  return std::optional<store::Connection>(std::move(db));
}

// Keeps both directions in step: `reveal` leads from placeholder to value, `reuse` from kind and
// value text to placeholder. `added` notes only placeholders that were new to `reveal`.
void remember(PrivacyStore& store, const std::string& placeholder, std::string_view kind,
              nlohmann::json value, std::string value_text) {
  if (auto [at, inserted] = store.reveal.insert_or_assign(placeholder, std::move(value)); inserted)
    store.added.push_back(at);
  store.reuse.insert_or_assign(std::pair{std::string(kind), std::move(value_text)}, placeholder);
  ++store.entries;
}

}  // namespace

// The counter is atomic and the first call returns 1, so concurrent callers get different numbers.
std::uint64_t privacy_store_next_serial() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// This text decides whether two values are the same: the number 5 gives 5 and the string "5" keeps
// its quotes, so they get different placeholders. Invalid UTF-8 is replaced, where the default
// handler would throw.
std::string privacy_value_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<PrivacyStore> open_privacy_store(const std::filesystem::path& path, const VaultSealFn& vault_seal,
                                        const VaultSealFn& vault_unseal) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(Error::io(error.message()));
  }
  TRY(db, store::Connection::open(path.string()));
  TRY_VOID(store::execute_batch(db, kCreateTokens));
  TRY_VOID(store::execute_batch(db, kCreateLog));
  TRY_VOID(store::execute_sql(db, "DELETE FROM log WHERE at < ?1",
                              {store::cell_int(now_unix_seconds() - kLogKeepSeconds)}));
  // The subquery finds the newest row beyond those kept. If three were kept of ids 1 to 5, offset
  // 3 from the top is id 2, and 3, 4 and 5 remain. With too few rows it yields NULL, the
  // comparison is not true and nothing is deleted.
  TRY_VOID(store::execute_sql(
      db, "DELETE FROM log WHERE id <= (SELECT id FROM log ORDER BY id DESC LIMIT 1 OFFSET ?1)",
      {store::cell_int(kLogKeepRows)}));
  TRY(key, read_or_make_key(db, vault_seal, vault_unseal));
  PrivacyStore store{std::move(db)};
  // Two labels give two independent keys from one secret, so placeholders and sealed values do not
  // share a key; the secret itself is then wiped.
  store.tag_key = framed_mac(key, {"tag"});
  store.seal_key = framed_mac(key, {"seal"});
  sodium_memzero(key.data(), key.size());

  TRY(rows, store::fetch_rows(store.db, "SELECT token, category, sealed FROM tokens"));
  for (const auto& row : rows) {
    const auto* token = std::get_if<std::string>(&row[0]);
    const auto* category = std::get_if<std::string>(&row[1]);
    const auto* sealed = std::get_if<std::string>(&row[2]);
    // A row that cannot be read, unsealed or parsed is skipped, so one damaged token does not keep
    // the store from opening; its placeholder is simply unknown.
    if (!token || !category || !sealed) continue;
    // The value was sealed together with its placeholder, so the same token text has to be given
    // to open it.
    auto opened = store::unseal_secret(store.seal_key, *token, *sealed);
    if (!opened) continue;
    auto value = nlohmann::json::parse(*opened, nullptr, false);
    if (value.is_discarded()) continue;
    // Passing the stored category through the kind and back gives the spelling
    // privacy_make_placeholder looks up, so loaded values are found again in `reuse`.
    const std::string_view kind = privacy_kind_name(privacy_kind_from_name(*category));
    std::string value_text = privacy_value_text(value);
    remember(store, *token, kind, std::move(value), std::move(value_text));
  }
  return store;
}

Result<void> privacy_save_tokens(PrivacyStore& store) {
  if (store.pending.empty()) return {};
  TRY_VOID(store::execute_batch(store.db, "BEGIN DEFERRED"));
  auto write_all = [&]() -> Result<void> {
    // All pending tokens are written in one transaction, and a placeholder already in the table
    // keeps its row.
    for (const auto& entry : store.pending)
      TRY_VOID(store::execute_sql(
          store.db, "INSERT OR IGNORE INTO tokens (token, category, sealed) VALUES (?1, ?2, ?3)",
          {store::cell_text(entry.placeholder), store::cell_text(entry.kind),
           store::cell_text(entry.sealed)}));
    return store::execute_batch(store.db, "COMMIT");
  };
  if (auto written = write_all(); !written) {
    (void)store::execute_batch(store.db, "ROLLBACK");
    // `pending` is left as it was, so the next save tries the whole batch again.
    return written;
  }
  store.pending.clear();
  return {};
}

// Returns the placeholder already known for this kind and value, else derives one from the tag
// key, which makes it repeatable for the same key and value as long as no other placeholder is in
// the way.
std::string privacy_make_placeholder(PrivacyStore& store, PrivacyKind kind, const nlohmann::json& value) {
  const std::string_view kind_name = privacy_kind_name(kind);
  std::string value_text = privacy_value_text(value);
  if (auto known = store.reuse.find(std::pair{std::string(kind_name), value_text});
      known != store.reuse.end())
    return known->second;
  std::string placeholder;
  for (std::uint32_t attempt = 0;; ++attempt) {
    // The attempt number enters the digest in a fixed byte order, so the result does not depend on
    // the machine.
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(attempt), static_cast<std::uint8_t>(attempt >> 8),
                                static_cast<std::uint8_t>(attempt >> 16),
                                static_cast<std::uint8_t>(attempt >> 24)};
    const auto digest = framed_mac(
        store.tag_key, {kind_name, value_text, std::string_view(reinterpret_cast<const char*>(le), 4)});
    const std::string hex = hex_encode(digest.data(), digest.size());
    // The first attempt uses 8 hex digits. If "[name-1a2b3c4d]" already belongs to another value,
    // attempt 1 gives a new digest and 16 digits, and so on until the placeholder is free.
    placeholder = "[" + std::string(kind_name) + "-" + hex.substr(0, attempt == 0 ? 8 : 16) + "]";
    if (!store.reveal.contains(placeholder)) break;
  }
  // Only a sealed value is queued for the file; the maps take the pair either way, so the
  // placeholder can be revealed while this store stays open.
  if (auto sealed = store::seal_secret(store.seal_key, placeholder, value_text))
    store.pending.push_back({placeholder, std::string(kind_name), std::move(*sealed)});
  remember(store, placeholder, kind_name, value, std::move(value_text));
  return placeholder;
}

// Adds a second copy of the privacy key, sealed for the coming vault key, and leaves "key" as it
// is, so the store still opens under the old one. False means there was no key to stage. Staging
// again replaces the earlier copy.
Result<bool> privacy_key_stage(const std::filesystem::path& path, const VaultSealFn& old_unseal,
                               const VaultSealFn& new_seal) {
  TRY(db, open_existing(path));
  if (!db) return false;
  TRY(sealed, meta_value(*db, kKeyName));
  if (sealed.empty()) return false;
  TRY(opened, old_unseal(kKeyAssociatedData, sealed));
  auto resealed = new_seal(kKeyAssociatedData, opened);
  sodium_memzero(opened.data(), opened.size());
  if (!resealed) return std::unexpected(resealed.error());
  TRY_VOID(store::execute_sql(*db, "INSERT OR REPLACE INTO meta (k, v) VALUES (?1, ?2)",
                              {store::cell_text(std::string(kStagedKeyName)), store::cell_text(*resealed)}));
  return true;
}

// Best effort: errors are dropped. The double test separates a failed open from a file that holds
// no store.
void privacy_key_unstage(const std::filesystem::path& path) {
  auto db = open_existing(path);
  if (db && *db)
    (void)store::execute_sql(**db, "DELETE FROM meta WHERE k = ?1",
                             {store::cell_text(std::string(kStagedKeyName))});
}

// Call this once the vault uses its new key: the staged row replaces "key" without first being
// tried. A missing store or key counts as Opens, since nothing unreadable stands in the way.
Result<PrivacyKeySettled> privacy_key_settle(const std::filesystem::path& path,
                                             const VaultSealFn& vault_unseal) {
  TRY(db, open_existing(path));
  if (!db) return PrivacyKeySettled::Opens;
  TRY(staged, meta_value(*db, kStagedKeyName));
  if (!staged.empty()) TRY_VOID(promote_staged_key(*db));
  TRY(sealed, meta_value(*db, kKeyName));
  if (sealed.empty()) return PrivacyKeySettled::Opens;
  auto key = open_key(sealed, vault_unseal);
  if (key) {
    sodium_memzero(key->data(), key->size());
    return PrivacyKeySettled::Opens;
  }
  // Only a key sealed under another vault key is gone for good; a locked
  // vault or a keychain problem may pass.
  if (key.error().message != store::kSecretWrongKeyText) return std::unexpected(key.error());
  return PrivacyKeySettled::Unreadable;
}

// Moves the main file first, so if that rename fails nothing has moved. With `now` at 1700000000
// the name gains ".unreadable-1700000000".
Result<std::filesystem::path> privacy_store_set_aside(const std::filesystem::path& path, std::int64_t now) {
  std::filesystem::path aside = path;
  aside += ".unreadable-" + std::to_string(now);
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) return std::unexpected(Error::io(error.message()));
  // A journal left by an interrupted write belongs to the file it was kept for.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    // SQLite pairs these files with a database by name. Each takes the new base name plus its
    // suffix; left behind, it could be applied to a new database made at the old path. A failure
    // here does not undo the main rename.
    std::filesystem::path side = path;
    side += suffix;
    if (!std::filesystem::exists(side, error)) continue;
    std::filesystem::path side_aside = aside;
    side_aside += suffix;
    std::filesystem::rename(side, side_aside, error);
  }
  return aside;
}

}  // namespace doskel::core::privacy
