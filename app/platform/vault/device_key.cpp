/*
 * Finds the vault key or makes one, trying the environment variable, the current keychain entry,
 * the legacy entry and finally fresh random bytes. A value that is present but damaged in either
 * of the first two is an error, not a reason to go on. Keychain calls go through the given
 * DeviceKeychain, and WipeOnExit clears the Base64 copies held here on each return path.
 */
#include "app/platform/vault/device_key.hpp"

#include <sodium.h>

#include <cstring>

#include "app/platform/secrets/secret_store.hpp"
#include "app/platform/vault/key_wipe.hpp"
#include "base/env/env_var.hpp"
#include "base/text/base64.hpp"
#include "store/sealing/sealed_text.hpp"

namespace doskel::app {
namespace {

// Exactly 32 bytes of strict padded base64, or none.
std::optional<store::SealKey> key_from_base64(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return std::nullopt;
  // Set up before the size test, so bytes of the wrong length are wiped too.
  WipeOnExit wiped(*bytes);
  if (bytes->size() != store::SealKey{}.size()) return std::nullopt;
  store::SealKey key;
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

}  // namespace

DeviceKeychain os_keychain() {
  return DeviceKeychain{
      [](std::string_view service, std::string_view account) { return keychain_read(service, account); },
      [](std::string_view account, std::string_view text) { return keychain_write(account, text); }};
}

Result<store::SealKey> vault_load_device_key(const DeviceKeychain& keychain) {
  if (auto given = secret_var_trimmed("BRISEL_VAULT_KEY")) {
    WipeOnExit wiped(*given);
    if (auto key = key_from_base64(*given)) return *key;
    return fail("BRISEL_VAULT_KEY is not a valid key (base64 of 32 bytes).");
  }
  if (keychain_disabled())
    return fail("BRISEL_NO_KEYCHAIN is set, so BRISEL_VAULT_KEY must hold the vault key.");

  auto stored = keychain.read(KEYCHAIN_SERVICE, kVaultKeyAccount);
  if (stored) {
    WipeOnExit wiped(*stored);
    if (auto key = key_from_base64(*stored)) return *key;
    // Going on to make a new key would overwrite this entry, and secrets sealed with the old key
    // could no longer be opened.
    return fail("The key in the OS keychain is damaged.");
  }
  // Only a missing entry may lead to a new key; another failure can hide an existing one.
  if (stored.error().kind != KeychainErrorKind::NoEntry) return fail(std::move(stored.error().text));

  // A key an earlier version kept: copied, so the secrets it sealed still open.
  if (auto legacy = keychain.read(kLegacyKeychainService, kVaultKeyAccount)) {
    WipeOnExit wiped(*legacy);
    if (auto key = key_from_base64(*legacy)) {
      // Written under the current service name, so the next start finds it with the first read.
      if (auto written = keychain.write(kVaultKeyAccount, *legacy); !written)
        return fail(std::move(written.error().text));
      return *key;
    }
  }

  // Without a working random source no key can be trusted.
  if (sodium_init() < 0) return fail(std::string(store::kSealFailedText));
  store::SealKey key;
  randombytes_buf(key.data(), key.size());
  std::string text = encode_base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  WipeOnExit wiped(text);
  // The key is handed out only once it is stored, since secrets sealed with a lost key could not
  // be opened in the next run.
  if (auto written = keychain.write(kVaultKeyAccount, text); !written) {
    wipe(key);
    return fail(std::move(written.error().text));
  }
  return key;
}

}  // namespace doskel::app
