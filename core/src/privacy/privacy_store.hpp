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

struct PendingToken {
  std::string placeholder;
  std::string kind;
  std::string sealed;
};

struct PrivacyStore {
  store::Connection db;
  store::SealKey tag_key{};
  store::SealKey seal_key{};
  std::map<std::string, nlohmann::json, std::less<>> reveal;
  // (kind name, compact JSON text of the value) -> placeholder.
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> reuse;
  std::vector<PendingToken> pending;
  // Grows by one for every placeholder put into the maps; caches built from
  // the maps compare it to know they are stale.
  std::uint64_t entries = 0;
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

}  // namespace doskel::core::privacy
