// A minisign key made for one test, signing the way the release tooling
// does, so the updater's check meets real signatures.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sodium.h>

namespace doskel::app::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // One line of Base64 of the public key file's two lines.
  std::string public_key_line() const {
    std::string raw = "Ed" + bytes(key_id_) + bytes(public_key_);
    char id[17];
    std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(key_id_number()));
    return base64("untrusted comment: minisign public key: " + std::string(id) + "\n" + base64(raw) + "\n");
  }

  // One line of Base64 of the ".minisig" file for `data`; `prehashed`
  // chooses the "ED" form (BLAKE2b-512 of the data) over the legacy "Ed".
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string trusted_comment = "timestamp:1765843200\tfile:doskel") const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest, sizeof digest, secret_key_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), secret_key_.data());
    }
    const std::string sig_bytes = bytes(sig);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    const std::string signed_comment = sig_bytes + trusted_comment;
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                         secret_key_.data());
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             base64(std::string(prehashed ? "ED" : "Ed") + bytes(key_id_) + sig_bytes) +
                             "\ntrusted comment: " + trusted_comment + "\n" + base64(bytes(global)) + "\n";
    return base64(file);
  }

 private:
  std::uint64_t key_id_number() const {
    std::uint64_t n = 0;
    for (std::size_t i = key_id_.size(); i-- > 0;) n = (n << 8) | key_id_[i];
    return n;
  }
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace doskel::app::testing
