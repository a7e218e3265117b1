#include "app/platform/update/minisign.hpp"

#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "test_signer.hpp"

namespace doskel::app {
namespace {

TEST(Minisign, AcceptsOnlyTheSignedBytesUnderTheRightKey) {
  testing::TestSigner signer;
  const std::string package = "#!/bin/sh\necho 0.9.4\n";
  const std::string key = signer.public_key_line();
  EXPECT_EQ(key.size(), 152u);  // two lines of a minisign public key file, in Base64

  EXPECT_TRUE(verify_minisign(package, signer.sign(package, true), key));
  EXPECT_TRUE(verify_minisign(package, signer.sign(package, false), key));

  std::string tampered = package;
  tampered[12] ^= 1;
  const auto refused = verify_minisign(tampered, signer.sign(package), key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update's signature does not match its contents");

  testing::TestSigner stranger;
  EXPECT_EQ(verify_minisign(package, stranger.sign(package), key).error(),
            "the update was signed with another key");

  // The trusted comment is covered by the global signature.
  const std::string signature = signer.sign(package);
  auto file = decode_base64(signature).value();
  file.replace(file.find("file:doskel"), 11, "file:other!");
  EXPECT_EQ(verify_minisign(package, testing::base64(file), key).error(),
            "the update's signature does not match its trusted comment");

  EXPECT_FALSE(verify_minisign(package, "not base64 at all!", key));
  EXPECT_FALSE(verify_minisign(package, signature, "AAAA"));
}

}  // namespace
}  // namespace doskel::app
