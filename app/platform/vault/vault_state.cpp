/*
 * Keeps one optional sealing key and lends out copies of it for sealing and unsealing, each copy
 * wiped after use. vault_init_key clears what an earlier library left, settles the mode and, in
 * keychain mode, loads the device key. vault_seal and vault_unseal both go through
 * vault_current_key, so a missing key reaches their callers as an ordinary error text.
 */
#include "app/platform/vault/vault_state.hpp"

#include "app/platform/vault/key_wipe.hpp"

namespace doskel::app {

VaultState::~VaultState() {
  if (key_) wipe(*key_);
}

// The key and the problem are cleared first, so nothing from before survives an early return. In
// password mode it ends with neither, which makes vault_current_key answer the locked text.
void vault_init_key(VaultState& vault, store::Store& store) {
  vault_set_key(vault, std::nullopt);
  vault_set_problem(vault, std::nullopt);
  const bool password = vault_mode_is_password(store);
  vault_set_password_mode(vault, password);
  if (password) return;
  auto key = vault_load_device_key(vault.keychain());
  if (!key) {
    vault_set_problem(vault, "The OS keychain is not available (" + key.error().message +
                                 "). Set a password in /security to store secrets.");
    return;
  }
  vault_set_key(vault, *key);
  // vault_set_key took its own copy by value and wiped that one; this loaded copy is separate and
  // needs its own wipe.
  wipe(*key);
}

// Hands out a copy, which the caller must wipe. The key lock is still held while the problem is
// read, so both describe the same moment.
Result<store::SealKey> vault_current_key(const VaultState& vault) {
  std::lock_guard key_lock(vault.key_mutex_);
  if (vault.key_) return *vault.key_;
  std::lock_guard problem_lock(vault.problem_mutex_);
  return fail(vault.problem_ ? *vault.problem_ : std::string(kVaultLockedText));
}

void vault_set_key(VaultState& vault, std::optional<store::SealKey> key) {
  std::lock_guard lock(vault.key_mutex_);
  // Overwriting or emptying an optional does not promise to clear the old bytes, so they are wiped
  // while still reachable.
  if (vault.key_) wipe(*vault.key_);
  vault.key_ = key;
  if (key) wipe(*key);
}

bool vault_has_key(const VaultState& vault) {
  std::lock_guard lock(vault.key_mutex_);
  return vault.key_.has_value();
}

void vault_set_password_mode(VaultState& vault, bool password) {
  std::lock_guard lock(vault.mode_mutex_);
  vault.mode_ = password ? PasswordModeCache::Yes : PasswordModeCache::No;
}

void vault_set_problem(VaultState& vault, std::optional<std::string> problem) {
  std::lock_guard lock(vault.problem_mutex_);
  vault.problem_ = std::move(problem);
}

bool vault_mode_is_password(store::Store& store) {
  auto mode = store.meta_get("vault_mode");
  return mode && *mode && **mode == "password";
}

bool vault_is_password_mode(const VaultState& vault, store::Store* store) {
  std::lock_guard lock(vault.mode_mutex_);
  if (vault.mode_ == PasswordModeCache::Unknown) {
    // Returns without filling the cache, so a later call that does have a library still reads the
    // real mode.
    if (!store) return false;
    vault.mode_ = vault_mode_is_password(*store) ? PasswordModeCache::Yes : PasswordModeCache::No;
  }
  return vault.mode_ == PasswordModeCache::Yes;
}

nlohmann::ordered_json vault_status_view(const VaultState& vault, store::Store* store) {
  const bool password = vault_is_password_mode(vault, store);
  std::optional<std::string> problem;
  bool has_key = false;
  {
    std::lock_guard key_lock(vault.key_mutex_);
    has_key = vault.key_.has_value();
    std::lock_guard problem_lock(vault.problem_mutex_);
    // A problem left over from before is not shown once a key is present.
    if (!has_key) problem = vault.problem_;
  }
  nlohmann::ordered_json view;
  view["mode"] = password ? "password" : "keychain";
  // Keychain mode without a key is not "locked": it shows false here and its reason under "error".
  view["locked"] = password && !has_key;
  view["error"] = problem ? nlohmann::ordered_json(*problem) : nlohmann::ordered_json(nullptr);
  return view;
}

Result<std::string> vault_seal(const VaultState& vault, std::string_view associated_data,
                               std::string_view plaintext) {
  auto key = vault_current_key(vault);
  if (!key) return fail(std::move(key.error()));
  auto sealed = store::seal_secret(*key, associated_data, plaintext);
  wipe(*key);
  return sealed;
}

Result<std::string> vault_unseal(const VaultState& vault, std::string_view associated_data,
                                 std::string_view sealed) {
  auto key = vault_current_key(vault);
  if (!key) return fail(std::move(key.error()));
  auto opened = store::unseal_secret(*key, associated_data, sealed);
  wipe(*key);
  return opened;
}

}  // namespace doskel::app
