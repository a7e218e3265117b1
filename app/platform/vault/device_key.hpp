// The device vault key of keychain mode: from BRISEL_VAULT_KEY, else the
// keychain entry "vault-key" (copied once from the entry an earlier version
// kept under its own service name, else made and stored on first use).
// Blocking (keychain calls); run on a pool thread. Any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/platform/secrets/keychain.hpp"
#include "base/error.hpp"
#include "store/sealing/sealed_text.hpp"

namespace doskel::app {

inline constexpr std::string_view kVaultKeyAccount = "vault-key";
inline constexpr std::string_view kLegacyKeychainService = "com.halvern.brisel";

// The two keychain calls the device key needs, so tests can put a keychain
// that fails on demand in place of the real one.
struct DeviceKeychain {
  std::function<std::expected<std::string, KeychainError>(std::string_view service, std::string_view account)>
      read;
  std::function<std::expected<void, KeychainError>(std::string_view account, std::string_view text)> write;
};

// The Secret Service through app/platform/secrets/keychain.
DeviceKeychain os_keychain();

// The key, or why there is none: "BRISEL_VAULT_KEY is not a valid key
// (base64 of 32 bytes).", "BRISEL_NO_KEYCHAIN is set, so BRISEL_VAULT_KEY must
// hold the vault key.", "The key in the OS keychain is damaged." (the entry is
// then left as it is), or the keychain's own error text.
Result<store::SealKey> vault_load_device_key(const DeviceKeychain& keychain);

}  // namespace doskel::app
