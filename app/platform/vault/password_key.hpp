// The key of password mode: Argon2id of the person's password with the salt
// kept in the library, proven right by opening the check value sealed with
// it. A derivation fills and clears 64 MiB in three passes, a good part of a
// second: only setting, changing, removing and unlocking a password derive.
// Blocking; any thread. Passwords are never logged or put into error texts.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "base/error.hpp"
#include "store/sealing/sealed_text.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

// Sealed under "vault/check" with the password's key; fixed for good, since
// every stored check must keep opening.
inline constexpr std::string_view kVaultCheckText = "doskel-vault-ok";
inline constexpr std::string_view kVaultCheckUse = "vault/check";

inline constexpr std::string_view kWrongPasswordText = "Wrong password.";
inline constexpr std::string_view kPasswordDataMissingText =
    "The password data is missing from the database.";
// Answered when the stop came first; no window is left to show it.
inline constexpr std::string_view kDerivationStoppedText = "The program is quitting.";

// Argon2id (version 19, 65,536 KiB, 3 passes, 1 lane, 32 bytes) of the
// password's UTF-8 bytes as they are; "salt is too short" under 8 bytes.
Result<store::SealKey> derive_vault_key(std::string_view password, std::string_view salt);

// The same derivation on a thread of its own, waited for until `stop`: a
// derivation cannot be interrupted, and a quit must not wait for one, since
// nothing is written until it ends. A stopped wait answers
// kDerivationStoppedText at once; the thread finishes on copies of the
// password and salt, wipes them and the key, and is not waited for (the
// process may end under it).
Result<store::SealKey> derive_vault_key_until(std::string_view password, std::string_view salt,
                                              std::stop_token stop);

// The key the password gives when it opens the library's "vault_check";
// "Wrong password." when it does not, the missing-data text when
// "vault_salt" or "vault_check" is absent or the salt is no base64.
// For tests: run on each thread of derive_vault_key_until before it derives,
// so a test can hold a derivation for as long as it likes. Unset: nothing.
void set_vault_derivation_start_hook(std::function<void()> hook);

Result<store::SealKey> vault_unlock_with_password(store::Store& store, std::string_view password,
                                                  std::stop_token stop = {});

}  // namespace doskel::app
