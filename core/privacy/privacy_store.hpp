// The privacy store: "privacy.sqlite" beside the library keeps every
// placeholder's real value sealed, so placeholders stay the same across
// runs, together with the privacy log. The privacy key that protects the
// values is itself sealed with the vault key, so the file is useless
// without the vault.
//
// A `PrivacyStore` is not thread-safe: it lives in the process-wide
// `PrivacySlot` (privacy_slot.hpp) and is touched only under its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/privacy/privacy_kind.hpp"
#include "store/sealing/sealed_text.hpp"
#include "store/sqlite/connection.hpp"

namespace doskel::core::privacy {

inline constexpr std::string_view kPrivacyStoreFile = "privacy.sqlite";
inline constexpr std::string_view kPrivacyKeyDamagedText = "The privacy key is damaged.";
// Log rows older than this are dropped when the store opens, and only the
// newest kLogKeepRows are kept.
inline constexpr std::int64_t kLogKeepSeconds = 2'592'000;
inline constexpr std::int64_t kLogKeepRows = 5'000;

// The vault's sealing and opening (associated data, text), bound by the
// caller to the application's vault.
using VaultSealFn = std::function<Result<std::string>(std::string_view, std::string_view)>;

// A number no store opened before in this process had.
std::uint64_t privacy_store_next_serial();

struct PendingToken {
  std::string placeholder;
  std::string kind;
  std::string sealed;
};

struct PrivacyStore {
  store::Connection db;
  store::SealKey tag_key{};
  store::SealKey seal_key{};
  using RevealMap = std::map<std::string, nlohmann::json, std::less<>>;
  RevealMap reveal;
  // The placeholders new to `reveal`, in the order they came: a cache built
  // from the maps takes in only those added since, when nothing else changed.
  std::vector<RevealMap::const_iterator> added;
  // (kind name, compact JSON text of the value) -> placeholder.
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> reuse;
  std::vector<PendingToken> pending;
  // Grows by one for every placeholder put into the maps; caches built from
  // the maps compare it to know they are stale.
  std::uint64_t entries = 0;
  // Tells this store from one opened before or after it in the same place
  // in memory, whose counter may read the same.
  std::uint64_t serial = privacy_store_next_serial();
};

// Creates the file and its tables when missing, prunes the log, reads (or
// makes) the privacy key and loads every placeholder that opens. Errors: the
// file system's or database's text, the vault's text unchanged, or
// kPrivacyKeyDamagedText.
Result<PrivacyStore> open_privacy_store(const std::filesystem::path& path, const VaultSealFn& vault_seal,
                                        const VaultSealFn& vault_unseal);

// Writes the pending placeholders in one transaction; on failure they stay
// pending for the next save. A placeholder already stored keeps its first
// value.
Result<void> privacy_save_tokens(PrivacyStore& store);

// The placeholder "[kind-hex]" for this value: the known one, or a new one
// derived from the tag key, remembered and left pending. The same value
// under two kinds, or as a string and as a number, gives two placeholders.
std::string privacy_make_placeholder(PrivacyStore& store, PrivacyKind kind, const nlohmann::json& value);

// The compact JSON text that identifies a value (characters outside ASCII
// as they are).
std::string privacy_value_text(const nlohmann::json& value);

// The privacy key follows the vault's key. It never changes itself, so
// placeholders stay; only its sealing in meta "key" does, in two steps that
// let an interruption leave a row one of the two vault keys opens:
//
// `privacy_key_stage`, before the vault's key changes: the privacy key is
// sealed under the new vault key as a second row, beside the one the old key
// opens. Answers false when there is no file or no key to move yet; an
// error when the old key does not open the stored one.
Result<bool> privacy_key_stage(const std::filesystem::path& path, const VaultSealFn& old_unseal,
                               const VaultSealFn& new_seal);

// The vault's key did not change after all: the staged row goes.
void privacy_key_unstage(const std::filesystem::path& path);

enum class PrivacyKeySettled : std::uint8_t {
  Opens,       // no file, no key yet, or a key the vault opens
  Unreadable,  // the stored key was sealed under a vault key that is gone
};

// After the vault's new key is in place: a staged row replaces "key" (the
// store opens it too, should this step never run), then says whether the
// vault now opens the stored key.
Result<PrivacyKeySettled> privacy_key_settle(const std::filesystem::path& path,
                                             const VaultSealFn& vault_unseal);

// Keeps a store nobody can open any more as "<file>.unreadable-<now>" beside
// it, so the next user starts a new one; answers the new name. The caller
// closes the open store first.
Result<std::filesystem::path> privacy_store_set_aside(const std::filesystem::path& path, std::int64_t now);

}  // namespace doskel::core::privacy
