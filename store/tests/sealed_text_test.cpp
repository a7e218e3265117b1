#include "store/sealing/sealed_text.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace doskel::store {
namespace {

SealKey key_of(std::uint8_t fill) {
  SealKey key;
  key.fill(fill);
  return key;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

TEST(SealedText, RoundTripsWithAFreshNonceEachTime) {
  SealKey key = key_of(7);
  for (std::string plain :
       {std::string(), std::string("hunter2"), std::string("naïve 🔑 ") + std::string(300, 'x')}) {
    auto a = seal_secret(key, "mail/password", plain);
    auto b = seal_secret(key, "mail/password", plain);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->starts_with("v1:"));
    EXPECT_EQ(a->size(), 3 + 4 * ((40 + plain.size() + 2) / 3)) << plain;
    EXPECT_EQ(unseal_secret(key, "mail/password", *a), plain);
    EXPECT_EQ(unseal_secret(key, "mail/password", *b), plain);
  }
  EXPECT_EQ(seal_secret(key, "a", "")->size(), 3u + 56u);
}

TEST(SealedText, OpensOnlyForItsOwnUseAndKey) {
  SealKey key = key_of(1);
  auto sealed = seal_secret(key, "mail/password", "s3cret");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(unseal_secret(key, "mail/token", *sealed).error(), kSecretWrongKeyText);
  EXPECT_EQ(unseal_secret(key, "vault/check", *sealed).error(), kSecretWrongKeyText);
  EXPECT_EQ(unseal_secret(key_of(2), "mail/password", *sealed).error(), kSecretWrongKeyText);
}

TEST(SealedText, DamagedAndForeignTextsAreToldApart) {
  SealKey key = key_of(3);
  auto body = [](std::size_t n) { return "v1:" + base64(std::vector<unsigned char>(n, 0x5a)); };
  std::string valid25 = body(25);  // 32 characters, then "XX=="
  std::string stray = valid25;
  stray[stray.size() - 3] = 'B';  // bits below the last byte set: not canonical
  struct Case {
    std::string text;
    std::string_view answer;
  } cases[] = {
      {"", kSecretDamagedText},
      {"v1:", kSecretDamagedText},
      {"v2:" + valid25.substr(3), kSecretDamagedText},
      {valid25.substr(3), kSecretDamagedText},
      {body(24), kSecretDamagedText},
      {body(30) + "!", kSecretDamagedText},
      {valid25.substr(0, valid25.size() - 2), kSecretDamagedText},  // padding missing
      {stray, kSecretDamagedText},
      {valid25, kSecretWrongKeyText},
      {body(39), kSecretWrongKeyText},
      {body(40), kSecretWrongKeyText},
  };
  for (const auto& c : cases) {
    auto opened = unseal_secret(key, "x/y", c.text);
    ASSERT_FALSE(opened) << c.text;
    EXPECT_EQ(opened.error(), c.answer) << c.text;
  }
}

TEST(SealedText, AnyFlippedBitFailsAuthentication) {
  SealKey key = key_of(9);
  auto sealed = seal_secret(key, "db/password", "abc");
  ASSERT_TRUE(sealed);
  std::vector<unsigned char> raw(sealed->size());
  std::size_t n = 0;
  ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), sealed->data() + 3, sealed->size() - 3, nullptr, &n,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  raw.resize(n);
  ASSERT_EQ(n, 24u + 3u + 16u);
  for (std::size_t at : {0uz, 23uz, 24uz, 26uz, 27uz, 42uz}) {  // nonce, ciphertext, tag
    auto bent = raw;
    bent[at] ^= 0x01;
    EXPECT_EQ(unseal_secret(key, "db/password", "v1:" + base64(bent)).error(), kSecretWrongKeyText) << at;
  }
}

TEST(SealedText, PlaintextThatIsNotUtf8IsDamaged) {
  SealKey key = key_of(4);
  auto sealed = seal_secret(key, "x/y", "\xff\xfe");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(unseal_secret(key, "x/y", *sealed).error(), kSecretDamagedText);
}

}  // namespace
}  // namespace doskel::store
