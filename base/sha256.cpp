#include "base/sha256.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>

namespace doskel {

std::string sha256_hex(std::string_view bytes) {
  // OpenSSL's digest uses the processor's SHA instructions where there are
  // some, several times faster on the large files hashed as they are
  // stored; libsodium's answers the same digest should OpenSSL fail.
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), digest.size() * 2);
}

}  // namespace doskel
