#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/tests/support/scoped_env.hpp"
#include "app/platform/secrets/keychain.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/platform/vault/device_key.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "base/text/base64.hpp"
#include "core/llm/provider.hpp"
#include "core/llm/provider_keys.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

std::string problem_of(VaultState& vault, store::Store& store) {
  const auto view = vault_status_view(vault, &store);
  return view["error"].is_string() ? view["error"].get<std::string>() : "";
}

// Keychain turned on with no Secret Service to reach: the vault records
// why, and start-up goes on without a key.
TEST(VaultWithoutSessionBus, TheProblemNamesTheUnreachableKeychain) {
  testing::ScopedEnv env;
  doskel::testing::TempDir home;
  env.set("BRISEL_VAULT_KEY", std::nullopt);
  env.set("BRISEL_NO_KEYCHAIN", std::nullopt);
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
  auto library = store::SqliteStore::open(":memory:").value();
  VaultState vault;
  vault_init_key(vault, *library);
  EXPECT_FALSE(vault_has_key(vault));
  EXPECT_TRUE(problem_of(vault, *library)
                  .starts_with("The OS keychain is not available (Couldn't access platform secure storage: "))
      << problem_of(vault, *library);
  EXPECT_EQ(vault_status_view(vault, library.get())["locked"], false);
}

// With a real Secret Service: run by the "app_keychain_on" test entry.
class KeychainOnVault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DOSKEL_KEYRING_TEST")) GTEST_SKIP() << "needs the keyring of the keychain test entry";
    env.set("BRISEL_VAULT_KEY", std::nullopt);
    env.set("BRISEL_NO_KEYCHAIN", std::nullopt);
    env.set("ANTHROPIC_API_KEY", std::nullopt);
    (void)keychain_delete(kVaultKeyAccount);
  }
  void TearDown() override { (void)keychain_delete(kVaultKeyAccount); }

  // An entry under the service an earlier version used, written by the
  // desktop's own tool as that version would have left it.
  static void store_legacy(const std::string& text) {
    const std::string command = "secret-tool store --label=legacy service " +
                                std::string(kLegacyKeychainService) + " account vault-key";
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_TRUE(pipe);
    fputs(text.c_str(), pipe);
    ASSERT_EQ(pclose(pipe), 0);
  }

  testing::ScopedEnv env;
  std::shared_ptr<store::Store> library = store::SqliteStore::open(":memory:").value();
};

TEST_F(KeychainOnVault, TheFirstStartWritesTheKeyAndTheNextReadsIt) {
  VaultState first;
  vault_init_key(first, *library);
  ASSERT_TRUE(vault_has_key(first)) << problem_of(first, *library);
  const auto stored = keychain_read(kVaultKeyAccount);
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(decode_base64(*stored).value_or("").size(), 32u);

  VaultState second;
  vault_init_key(second, *library);
  EXPECT_EQ(vault_current_key(second).value(), vault_current_key(first).value());
  EXPECT_EQ(keychain_read(kVaultKeyAccount).value_or("?"), *stored);
}

TEST_F(KeychainOnVault, AValidLegacyKeyIsCopiedAndStillOpensWhatItSealed) {
  store::SealKey legacy;
  legacy.fill(7);
  const std::string text = encode_base64(std::string(legacy.begin(), legacy.end()));
  store_legacy(text);
  const std::string sealed = store::seal_secret(legacy, "email/password", "pw").value();

  VaultState vault;
  vault_init_key(vault, *library);
  EXPECT_EQ(vault_unseal(vault, "email/password", sealed).value_or("?"), "pw");
  EXPECT_EQ(keychain_read(kVaultKeyAccount).value_or("?"), text);
  EXPECT_EQ(keychain_read(kLegacyKeychainService, kVaultKeyAccount).value_or("?"), text) << "left as it was";
}

TEST_F(KeychainOnVault, ADamagedEntryStaysAndIsReported) {
  ASSERT_TRUE(keychain_write(kVaultKeyAccount, "not a key"));
  VaultState vault;
  vault_init_key(vault, *library);
  EXPECT_EQ(problem_of(vault, *library),
            "The OS keychain is not available (The key in the OS keychain is damaged.). Set a password in "
            "/security "
            "to store secrets.");
  EXPECT_EQ(keychain_read(kVaultKeyAccount).value_or("?"), "not a key");
}

TEST_F(KeychainOnVault, AProviderKeyStoredInTheKeychainReachesTheProvider) {
  ASSERT_TRUE(keychain_write("anthropic", "sk-ant-stored"));
  install_keychain_reader();
  EXPECT_EQ(core::llm::provider_api_key(*core::llm::parse_provider("anthropic")), "sk-ant-stored");
  core::llm::set_keychain_reader(nullptr);
  (void)keychain_delete("anthropic");
}

TEST_F(KeychainOnVault, BadNamesAndTwoEntriesUnderOneNameAreRefusedWithTheirTexts) {
  EXPECT_EQ(keychain_write("", "x").error().text, "Attribute account is invalid: empty");
  const std::string command = "printf one | secret-tool store --label=one service " +
                              std::string(KEYCHAIN_SERVICE) +
                              " account twice && printf two | secret-tool store --label=two "
                              "--collection=/org/freedesktop/secrets/collection/session "
                              "service " +
                              std::string(KEYCHAIN_SERVICE) + " account twice";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "this keyring keeps no second collection";
  const auto read = keychain_read("twice");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().text.starts_with("Entry is matched by 2 credentials: ")) << read.error().text;
}

}  // namespace
}  // namespace doskel::app
