#include "app/commands/vault_commands.hpp"

#include <sodium.h>

#include <chrono>
#include <thread>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/privacy/privacy_key_follow.hpp"
#include "app/state/app_state.hpp"
#include "app/platform/vault/device_key.hpp"
#include "app/platform/vault/key_wipe.hpp"
#include "app/platform/vault/password_key.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"
#include "store/sealing/sealed_text.hpp"

namespace doskel::app {
namespace {

using store::SealKey;

constexpr std::size_t kShortestPassword = 8;
constexpr std::size_t kSaltBytes = 16;
// A wrong password costs this long, so guessing through the card is slow.
constexpr auto kWrongPasswordDelay = std::chrono::milliseconds(700);

constexpr std::string_view kNoOldKeyText =
    "Saved connector passwords can't be opened without the vault key. Fix the keychain, or use Reset (it "
    "clears the connectors), then set a password.";

CommandResult refuse(Error error) { return std::unexpected(std::move(error)); }

// The connector settings are read again with the new key, whatever happened.
class ClearsConnectorCache {
 public:
  explicit ClearsConnectorCache(AppState& state) : state_(state) {}
  ClearsConnectorCache(const ClearsConnectorCache&) = delete;
  ClearsConnectorCache& operator=(const ClearsConnectorCache&) = delete;
  ~ClearsConnectorCache() {
    if (state_.clear_connector_state_cache) state_.clear_connector_state_cache();
  }

 private:
  AppState& state_;
};

CommandResult status_of(AppState& state) { return vault_status_view(state.vault, state.store.get()); }

Result<store::Store*> library(AppState& state) {
  if (!state.store) return fail("The library is not open.");
  return state.store.get();
}

// Opens each secret with the old key and seals it again with the new one
// under the same use. Without an old key only a library with no secrets
// can move on.
store::ResealFn resealer(const std::optional<SealKey>& from, const SealKey& to) {
  return [&from, &to](const std::string& context, const std::string& sealed) -> Result<std::string> {
    if (!from) return fail(std::string(kNoOldKeyText));
    auto opened = store::unseal_secret(*from, context, sealed);
    if (!opened) return opened;
    WipeOnExit wiped(*opened);
    return store::seal_secret(to, context, *opened);
  };
}

CommandResult vault_unlock(CommandContext& ctx, std::string password) {
  WipeOnExit wiped_password(password);
  AppState& state = ctx.state;
  auto store = library(state);
  if (!store) return refuse(store.error());
  if (!vault_mode_is_password(**store)) return status_of(state);
  auto key = vault_unlock_with_password(**store, password, state.quitting.get_token());
  if (!key) {
    if (state.quitting.stop_requested()) return refuse(key.error());
    std::this_thread::sleep_for(kWrongPasswordDelay);
    return refuse(key.error());
  }
  vault_set_key(state.vault, *key);
  wipe(*key);
  vault_set_password_mode(state.vault, true);
  return status_of(state);
}

CommandResult vault_set_password(CommandContext& ctx, std::string current, std::string password) {
  WipeOnExit wiped_current(current);
  WipeOnExit wiped_password(password);
  AppState& state = ctx.state;
  ClearsConnectorCache clears(state);
  auto store = library(state);
  if (!store) return refuse(store.error());
  if (utf8_length(password) < kShortestPassword) return refuse("Use a password of at least 8 characters.");

  // Without a working random source no salt can be trusted.
  if (sodium_init() < 0) return refuse(std::string(store::kSealFailedText));
  std::string salt(kSaltBytes, '\0');
  randombytes_buf(salt.data(), salt.size());
  // Until the library's transaction begins nothing is written, so a quit
  // ends the process without waiting for the derivations.
  const std::stop_token quitting = state.quitting.get_token();
  auto new_key = derive_vault_key_until(password, salt, quitting);
  if (!new_key) return refuse(new_key.error());
  WipeOnExit wiped_new(*new_key);
  auto check = store::seal_secret(*new_key, kVaultCheckUse, kVaultCheckText);
  if (!check) return refuse(check.error());

  std::optional<SealKey> old_key;
  if (vault_mode_is_password(**store)) {
    auto proven = vault_unlock_with_password(**store, current, quitting);
    if (!proven) return refuse(proven.error());
    old_key = *proven;
    wipe(*proven);
  } else if (auto current_key = vault_current_key(state.vault)) {
    // Keychain mode: `current` is not asked for. Without a key (a keychain
    // problem) a library with no saved secrets may still move on.
    old_key = *current_key;
    wipe(*current_key);
  }
  const auto wipe_old = [&] {
    if (old_key) wipe(*old_key);
  };
  if (quitting.stop_requested()) {
    wipe_old();
    return refuse(std::string(kDerivationStoppedText));
  }
  const auto privacy_path = privacy_store_path();
  privacy_key_stage_for(privacy_path, old_key, *new_key);
  auto resealed = (*store)->reseal_secrets(
      resealer(old_key, *new_key),
      {{"vault_mode", "password"}, {"vault_salt", encode_base64(salt)}, {"vault_check", *check}});
  wipe_old();
  if (!resealed) {
    privacy_key_keep_old(privacy_path);
    return refuse(resealed.error());
  }
  vault_set_key(state.vault, *new_key);
  vault_set_password_mode(state.vault, true);
  vault_set_problem(state.vault, std::nullopt);
  privacy_key_settle_with(privacy_path, state.vault);
  return status_of(state);
}

CommandResult vault_remove_password(CommandContext& ctx, std::string current) {
  WipeOnExit wiped_current(current);
  AppState& state = ctx.state;
  ClearsConnectorCache clears(state);
  auto store = library(state);
  if (!store) return refuse(store.error());
  if (!vault_mode_is_password(**store)) return status_of(state);

  auto proven = vault_unlock_with_password(**store, current, state.quitting.get_token());
  if (!proven) return refuse(proven.error());
  std::optional<SealKey> old_key = *proven;
  wipe(*proven);
  auto device = vault_load_device_key(state.vault.keychain());
  if (!device) {
    wipe(*old_key);
    return refuse("The OS keychain is not available (" + device.error().message + ").");
  }
  WipeOnExit wiped_device(*device);
  const auto privacy_path = privacy_store_path();
  privacy_key_stage_for(privacy_path, old_key, *device);
  auto resealed = (*store)->reseal_secrets(resealer(old_key, *device), {{"vault_mode", "keychain"}});
  wipe(*old_key);
  if (!resealed) {
    privacy_key_keep_old(privacy_path);
    return refuse(resealed.error());
  }
  (*store)->meta_delete("vault_salt");
  (*store)->meta_delete("vault_check");
  vault_set_key(state.vault, *device);
  vault_set_password_mode(state.vault, false);
  vault_set_problem(state.vault, std::nullopt);
  privacy_key_settle_with(privacy_path, state.vault);
  return status_of(state);
}

// Gives up a vault whose password is lost: every connector with its sealed
// settings goes, and the library is in keychain mode again. The privacy
// store moves to the new key while the old one is still at hand (an
// unlocked vault); otherwise it is kept aside and a new one is started.
CommandResult vault_reset(CommandContext& ctx) {
  AppState& state = ctx.state;
  ClearsConnectorCache clears(state);
  auto store = library(state);
  if (!store) return refuse(store.error());
  std::optional<SealKey> old_key;
  if (auto current = vault_current_key(state.vault)) {
    old_key = *current;
    wipe(*current);
  }
  (void)(*store)->delete_all_connectors();
  for (const char* key : {"vault_mode", "vault_salt", "vault_check"}) (*store)->meta_delete(key);
  vault_init_key(state.vault, **store);
  if (auto new_key = vault_current_key(state.vault)) {
    const auto privacy_path = privacy_store_path();
    privacy_key_stage_for(privacy_path, old_key, *new_key);
    wipe(*new_key);
    privacy_key_settle_with(privacy_path, state.vault);
  }
  if (old_key) wipe(*old_key);
  return status_of(state);
}

}  // namespace

void register_vault_commands(Dispatcher& dispatcher) {
  dispatcher.add("vault_status", [](CommandContext& ctx) { return status_of(ctx.state); });
  dispatcher.add("vault_unlock", args(arg<std::string>("password")), vault_unlock);
  dispatcher.add("vault_set_password", args(arg<std::string>("current"), arg<std::string>("password")),
                 vault_set_password);
  dispatcher.add("vault_remove_password", args(arg<std::string>("current")), vault_remove_password);
  dispatcher.add("vault_reset", vault_reset);
}

}  // namespace doskel::app
