// The vault: the 32-byte key that seals the secrets kept in the library, in
// one of two modes chosen by the library's "vault_mode" meta value. In
// keychain mode the key is the device key and the vault opens at start; in
// password mode ("vault_mode" exactly "password") the key comes from the
// person's password and the vault stays locked until it is given.
//
// Three parts, each behind its own lock: the key, a cache of the mode, and
// why keychain mode has no key. The key lock is taken before the problem
// lock, never the other way; no lock is held while sealing, while the
// keychain is asked or while a password is derived. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/platform/runtime/locked.hpp"
#include "app/platform/vault/device_key.hpp"
#include "base/error.hpp"
#include "store/sealing/sealed_text.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

inline constexpr std::string_view kVaultLockedText = "The vault is locked.";

enum class PasswordModeCache : std::uint8_t { Unknown, No, Yes };

class VaultState {
 public:
  VaultState() = default;
  explicit VaultState(DeviceKeychain keychain) : keychain_(std::move(keychain)) {}
  VaultState(const VaultState&) = delete;
  VaultState& operator=(const VaultState&) = delete;
  ~VaultState();

  const DeviceKeychain& keychain() const { return keychain_; }

 private:
  friend void vault_set_key(VaultState&, std::optional<store::SealKey>);
  friend Result<store::SealKey> vault_current_key(const VaultState&);
  friend bool vault_has_key(const VaultState&);
  friend void vault_set_password_mode(VaultState&, bool);
  friend bool vault_is_password_mode(const VaultState&, store::Store*);
  friend void vault_set_problem(VaultState&, std::optional<std::string>);
  friend nlohmann::ordered_json vault_status_view(const VaultState&, store::Store*);

  mutable std::mutex key_mutex_;
  std::optional<store::SealKey> key_;
  mutable std::mutex mode_mutex_;
  // Filled on first need, also by readers.
  mutable PasswordModeCache mode_ = PasswordModeCache::Unknown;
  mutable std::mutex problem_mutex_;
  std::optional<std::string> problem_;
  DeviceKeychain keychain_ = os_keychain();
};

// Resets the vault for the library: no key, no problem, the mode read
// afresh; in keychain mode the device key is loaded, and if it cannot be,
// "The OS keychain is not available (<error>). Set a password in /security
// to store secrets." is kept as the problem. Blocking (the keychain).
void vault_init_key(VaultState& vault, store::Store& store);

// The key; else the problem text; else "The vault is locked.".
Result<store::SealKey> vault_current_key(const VaultState& vault);
// Replaces the key; the old one is wiped.
void vault_set_key(VaultState& vault, std::optional<store::SealKey> key);
bool vault_has_key(const VaultState& vault);
void vault_set_password_mode(VaultState& vault, bool password);
void vault_set_problem(VaultState& vault, std::optional<std::string> problem);

// "vault_mode" is exactly "password"; missing or unreadable is keychain mode.
bool vault_mode_is_password(store::Store& store);
// The cache, read from the library the first time. No library: keychain mode.
bool vault_is_password_mode(const VaultState& vault, store::Store* store);

// {"mode": "password"|"keychain", "locked": bool, "error": text or null}.
nlohmann::ordered_json vault_status_view(const VaultState& vault, store::Store* store);

// seal_secret and unseal_secret with the vault's key; without one, the
// vault's text (its problem, or "The vault is locked.").
Result<std::string> vault_seal(const VaultState& vault, std::string_view associated_data,
                               std::string_view plaintext);
Result<std::string> vault_unseal(const VaultState& vault, std::string_view associated_data,
                                 std::string_view sealed);

}  // namespace doskel::app
