/*
 * Keeps a two-way mapping between private values and their placeholders, in memory and sealed in
 * SQLite. Opening the store creates the tables, prunes the log, obtains the privacy key, derives
 * two working keys from it and loads the stored rows into the maps. New placeholders go into the
 * maps at once and into a pending list, which reaches the database only when privacy_save_tokens
 * is called.
 */
#include "core/privacy/privacy_store.hpp"

#include <sodium.h>

#include <cstdio>
#include <system_error>

#include "base/clock.hpp"
#include "base/try.hpp"

namespace doskel::core::privacy {
namespace {

// Used for both sealing and opening the key; changing it would make keys sealed under the old text
// fail to open.
constexpr std::string_view kKeyAssociatedData = "privacy/key";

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
  sodium_memzero(&state, sizeof state);
  return out;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<store::SealKey> key_from_hex(std::string_view text) {
  // Two digits per byte: 64 digits make the 32-byte key.
  if (text.size() != 64) return std::nullopt;
  store::SealKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

Result<store::SealKey> read_or_make_key(store::Connection& db, const VaultSealFn& vault_seal,
                                        const VaultSealFn& vault_unseal) {
  TRY(rows, store::fetch_rows(db, "SELECT v FROM meta WHERE k = ?1", {store::cell_text("key")}));
  if (!rows.empty()) {
    const auto* sealed = std::get_if<std::string>(&rows.front().front());
    // A damaged key is reported, not replaced: a new key could not open the values already sealed.
    if (!sealed) return std::unexpected(Error::corrupt(std::string(kPrivacyKeyDamagedText)));
    TRY(opened, vault_unseal(kKeyAssociatedData, *sealed));
    auto key = key_from_hex(opened);
    // Wiped before the result is checked, so the readable key text is cleared on the failure path
    // too.
    sodium_memzero(opened.data(), opened.size());
    if (!key) return std::unexpected(Error::corrupt(std::string(kPrivacyKeyDamagedText)));
    return *key;
  }
  store::SealKey key{};
  randombytes_buf(key.data(), key.size());
  std::string hex = to_hex(key.data(), key.size());
  auto sealed = vault_seal(kKeyAssociatedData, hex);
  sodium_memzero(hex.data(), hex.size());
  if (!sealed) return std::unexpected(sealed.error());
  // The new key is returned only after its sealed form is stored; otherwise values could be sealed
  // under a key that is lost at the next start.
  TRY_VOID(store::execute_sql(db, "INSERT INTO meta (k, v) VALUES (?1, ?2)",
                              {store::cell_text("key"), store::cell_text(*sealed)}));
  return key;
}

void remember(PrivacyStore& store, const std::string& placeholder, std::string_view kind,
              nlohmann::json value, std::string value_text) {
  // Both maps and the counter must change together, since caches compare entries to notice new
  // placeholders.
  store.reveal.insert_or_assign(placeholder, std::move(value));
  store.reuse.insert_or_assign(std::pair{std::string(kind), std::move(value_text)}, placeholder);
  ++store.entries;
}

}  // namespace

std::string privacy_value_text(const nlohmann::json& value) {
  // Compact output, with invalid UTF-8 replaced instead of throwing. The string "42" keeps its
  // quotes and so differs from the number 42.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<PrivacyStore> open_privacy_store(const std::filesystem::path& path, const VaultSealFn& vault_seal,
                                        const VaultSealFn& vault_unseal) {
  // A bare file name has no parent path, so there is no directory to create.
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
  // The subquery finds the newest row beyond the limit, the 5,001st, and that row and all older
  // ones go. With 5,000 rows or fewer it yields NULL, the comparison is never true and nothing is
  // deleted.
  TRY_VOID(store::execute_sql(
      db, "DELETE FROM log WHERE id <= (SELECT id FROM log ORDER BY id DESC LIMIT 1 OFFSET ?1)",
      {store::cell_int(kLogKeepRows)}));
  TRY(key, read_or_make_key(db, vault_seal, vault_unseal));
  PrivacyStore store{std::move(db)};
  // Separate labels give separate keys, one for deriving placeholders and one for sealing values.
  // Both must be set before the rows below are opened.
  store.tag_key = framed_mac(key, {"tag"});
  store.seal_key = framed_mac(key, {"seal"});
  sodium_memzero(key.data(), key.size());

  TRY(rows, store::fetch_rows(store.db, "SELECT token, category, sealed FROM tokens"));
  for (const auto& row : rows) {
    const auto* token = std::get_if<std::string>(&row[0]);
    const auto* category = std::get_if<std::string>(&row[1]);
    const auto* sealed = std::get_if<std::string>(&row[2]);
    if (!token || !category || !sealed) continue;
    // The token is passed along with the sealed text, just as privacy_make_placeholder does when
    // sealing. A row that does not open or parse is skipped, so it does not stop the store from
    // loading.
    auto opened = store::unseal_secret(store.seal_key, *token, *sealed);
    if (!opened) continue;
    auto value = nlohmann::json::parse(*opened, nullptr, false);
    if (value.is_discarded()) continue;
    // Going through the kind and back yields the same name that privacy_make_placeholder uses in
    // its lookup, so loaded values are found again.
    const std::string_view kind = privacy_kind_name(privacy_kind_from_name(*category));
    std::string value_text = privacy_value_text(value);
    remember(store, *token, kind, std::move(value), std::move(value_text));
  }
  return store;
}

Result<void> privacy_save_tokens(PrivacyStore& store) {
  if (store.pending.empty()) return {};
  TRY_VOID(store::execute_batch(store.db, "BEGIN DEFERRED"));
  // TRY_VOID returns from the function around it, so the lambda gathers every failure, including a
  // failed COMMIT, at one place that can roll back.
  auto write_all = [&]() -> Result<void> {
    for (const auto& entry : store.pending)
      TRY_VOID(store::execute_sql(
          store.db, "INSERT OR IGNORE INTO tokens (token, category, sealed) VALUES (?1, ?2, ?3)",
          {store::cell_text(entry.placeholder), store::cell_text(entry.kind),
           store::cell_text(entry.sealed)}));
    return store::execute_batch(store.db, "COMMIT");
  };
  if (auto written = write_all(); !written) {
    (void)store::execute_batch(store.db, "ROLLBACK");
    return written;
  }
  // Cleared only after the commit, so a failed save loses nothing.
  store.pending.clear();
  return {};
}

std::string privacy_make_placeholder(PrivacyStore& store, PrivacyKind kind, const nlohmann::json& value) {
  const std::string_view kind_name = privacy_kind_name(kind);
  std::string value_text = privacy_value_text(value);
  if (auto known = store.reuse.find(std::pair{std::string(kind_name), value_text});
      known != store.reuse.end())
    return known->second;
  std::string placeholder;
  for (std::uint32_t attempt = 0;; ++attempt) {
    // The attempt number is split by shifts, low byte first, so the digest does not depend on the
    // machine's byte order; attempt 1 gives 01 00 00 00.
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(attempt), static_cast<std::uint8_t>(attempt >> 8),
                                static_cast<std::uint8_t>(attempt >> 16),
                                static_cast<std::uint8_t>(attempt >> 24)};
    const auto digest = framed_mac(
        store.tag_key, {kind_name, value_text, std::string_view(reinterpret_cast<const char*>(le), 4)});
    const std::string hex = to_hex(digest.data(), digest.size());
    // The first try uses 8 hex digits. If that placeholder is already taken, attempt 1 changes the
    // digest and uses 16 digits, and so on until one is free.
    placeholder = "[" + std::string(kind_name) + "-" + hex.substr(0, attempt == 0 ? 8 : 16) + "]";
    if (!store.reveal.contains(placeholder)) break;
  }
  // Sealing comes before remember because value_text is moved away there. If sealing fails,
  // nothing is queued and the mapping exists only in memory.
  if (auto sealed = store::seal_secret(store.seal_key, placeholder, value_text))
    store.pending.push_back({placeholder, std::string(kind_name), std::move(*sealed)});
  remember(store, placeholder, kind_name, value, std::move(value_text));
  return placeholder;
}

}  // namespace doskel::core::privacy
