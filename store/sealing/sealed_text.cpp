/*
 * Seals a secret into a line of text with libsodium and opens it again. Sealing puts a random
 * nonce, the ciphertext and the tag into one buffer and encodes it behind a prefix. Unsealing
 * takes that layout apart, checks the form first, and lets the cipher verify key and associated
 * data, which must equal those used for sealing.
 */
#include "store/sealing/sealed_text.hpp"
#include "base/error.hpp"
#include "base/text/base64.hpp"

#include <sodium.h>

#include <unicode/utf8.h>

#include <optional>
#include <vector>

namespace doskel::store {

namespace {

constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Stored texts depend on these sizes, so a different value stops the build instead of making them
// unreadable.
static_assert(kNonceBytes == 24 && kTagBytes == 16 && crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

bool sodium_ready() {
  // The static runs the initialisation once, even with concurrent first calls. sodium_init returns
  // 1 when the library was already initialised, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Checked in place, so that no further copy of a secret is made.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<std::string> seal_secret(const SealKey& key, std::string_view associated_data,
                                std::string_view plaintext) {
  if (!sodium_ready()) return failure(kSealFailedText);
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) return failure(kSealFailedText);
  std::vector<unsigned char> sealed(kNonceBytes + plaintext.size() + kTagBytes);
  // A nonce must not repeat under one key. At 24 bytes a random one practically never does, so no
  // counter has to be kept.
  randombytes_buf(sealed.data(), kNonceBytes);
  unsigned long long produced = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          sealed.data() + kNonceBytes, &produced, bytes_of(plaintext), plaintext.size(),
          bytes_of(associated_data), associated_data.size(), nullptr, sealed.data(), key.data()) != 0)
    return failure(kSealFailedText);
  // The length macro includes the terminating NUL. A secret of 5 bytes gives 24 + 5 + 16 = 45
  // bytes, hence 60 characters and a buffer of 61.
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return std::string(kSealPrefix) + text;
}

Result<std::string> unseal_secret(const SealKey& key, std::string_view associated_data,
                                  std::string_view sealed) {
  if (!sealed.starts_with(kSealPrefix)) return failure(kSecretDamagedText);
  auto raw = decode_base64(sealed.substr(kSealPrefix.size()));
  if (!raw || raw->size() <= kNonceBytes) return failure(kSecretDamagedText);
  const auto* raw_bytes = reinterpret_cast<const unsigned char*>(raw->data());
  std::size_t boxed = raw->size() - kNonceBytes;
  // This must precede the subtraction below, which would wrap around for a box shorter than the
  // tag. A box of exactly 16 bytes is a sealed empty text.
  if (boxed < kTagBytes || !sodium_ready()) return failure(kSecretWrongKeyText);
  std::string plain(boxed - kTagBytes, '\0');
  unsigned long long produced = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &produced, nullptr, raw_bytes + kNonceBytes, boxed,
          bytes_of(associated_data), associated_data.size(), raw_bytes, key.data()) != 0)
    return failure(kSecretWrongKeyText);
  plain.resize(produced);
  if (!valid_utf8(plain)) {
    // The bytes did authenticate, so they are wiped before the string gives its memory back.
    sodium_memzero(plain.data(), plain.size());
    return failure(kSecretDamagedText);
  }
  return plain;
}

}  // namespace doskel::store
