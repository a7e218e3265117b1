// Secrets kept at rest outside the keychain: "v1:" and the padded standard
// base64 of a fresh 24-byte nonce, the XChaCha20-Poly1305 ciphertext and its
// 16-byte tag. The associated data names what the secret is for and is not
// stored, so a sealed value copied to another use does not open there.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::store {

using SealKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kSealPrefix = "v1:";
inline constexpr std::string_view kSealFailedText = "Encryption failed.";
inline constexpr std::string_view kSecretDamagedText = "A stored secret is damaged.";
inline constexpr std::string_view kSecretWrongKeyText =
    "A stored secret can't be decrypted with this key. Enter it again in its settings.";

// The sealed text, or kSealFailedText. Safe from any thread.
Result<std::string> seal_secret(const SealKey& key, std::string_view associated_data,
                                std::string_view plaintext);

// The plaintext, or kSecretDamagedText for a text that is not a sealed
// secret at all, or kSecretWrongKeyText when it does not authenticate under
// this key and associated data. Nothing is decrypted before the tag checks.
Result<std::string> unseal_secret(const SealKey& key, std::string_view associated_data,
                                  std::string_view sealed);

}  // namespace doskel::store
