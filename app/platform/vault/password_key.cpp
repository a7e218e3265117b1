#include "app/platform/vault/password_key.hpp"

#include <argon2.h>

#include "app/platform/vault/key_wipe.hpp"
#include "base/text/base64.hpp"

namespace doskel::app {
namespace {

constexpr std::uint32_t kPasses = 3;
constexpr std::uint32_t kMemoryKib = 65536;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kShortestSalt = 8;

std::optional<std::string> meta_text(store::Store& store, const std::string& key) {
  auto value = store.meta_get(key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

Result<store::SealKey> derive_vault_key(std::string_view password, std::string_view salt) {
  // libargon2 spells it with a capital; the person reads it as written here.
  if (salt.size() < kShortestSalt) return fail("salt is too short");
  store::SealKey key;
  const int status = argon2id_hash_raw(kPasses, kMemoryKib, kLanes, password.data(), password.size(),
                                       salt.data(), salt.size(), key.data(), key.size());
  if (status != ARGON2_OK) {
    wipe(key);
    return fail(argon2_error_message(status));
  }
  return key;
}

Result<store::SealKey> vault_unlock_with_password(store::Store& store, std::string_view password) {
  const auto salt_text = meta_text(store, "vault_salt");
  auto salt = salt_text ? decode_base64(*salt_text) : std::nullopt;
  const auto check = meta_text(store, "vault_check");
  if (!salt || !check) return fail(std::string(kPasswordDataMissingText));
  auto key = derive_vault_key(password, *salt);
  if (!key) return key;
  auto opened = store::unseal_secret(*key, kVaultCheckUse, *check);
  if (!opened || *opened != kVaultCheckText) {
    wipe(*key);
    return fail(std::string(kWrongPasswordText));
  }
  return key;
}

}  // namespace doskel::app
