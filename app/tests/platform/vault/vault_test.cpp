/*
 * Checks how the vault gets its key and what its commands do to the stored secrets. The first
 * tests call the password derivation and the device key loader directly, with a map standing in
 * for the OS keychain. The later ones send commands through the dispatcher to a vault backed by a
 * SQLite library in a temporary directory. There the vault mode, salt and check are read back from
 * the library's meta entries and the sealed secrets from its connector values, so a test sees what
 * a restart would find. Calling the fixture's start again on the same library plays that restart,
 * and a test has to call it once before the vault has a mode or a key.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/commands/register_commands.hpp"
#include "app/platform/vault/device_key.hpp"
#include "app/platform/vault/password_key.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "base/text/base64.hpp"
#include "base/text/hex.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
using nlohmann::json;
using store::SealKey;

std::string hex(const SealKey& key) { return hex_encode(key.data(), key.size()); }

// With 32 bytes this is a well-formed key; with 31 or 33 it is still good base64, so only the
// length check can refuse it.
std::string base64_of(std::size_t bytes, char fill) { return encode_base64(std::string(bytes, fill)); }

// A keychain that keeps its entries in a map and fails where a test says.
struct FakeKeychain {
  // Keyed by service and account, so the same account name can exist under both the current and
  // the legacy service.
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // Checked before the map, so a failing read hides an entry that is there.
  std::optional<KeychainError> read_fails;
  std::optional<KeychainError> write_fails;
  // Both counters go up before the failure check, so refused attempts count too.
  int reads = 0;
  int writes = 0;

  // The callbacks hold a pointer to this object, which must stay in place for as long as the
  // returned keychain is used. Writing takes no service name: whatever is written lands under
  // KEYCHAIN_SERVICE, even when the text was read from the legacy service.
  DeviceKeychain access() {
    return DeviceKeychain{
        [this](std::string_view service,
               std::string_view account) -> std::expected<std::string, KeychainError> {
          ++reads;
          if (read_fails) return std::unexpected(*read_fails);
          auto found = entries.find({std::string(service), std::string(account)});
          // NoEntry says the keychain answered and has nothing, which the loader treats
          // differently from a keychain it can't read.
          if (found == entries.end()) return std::unexpected(keychain_error(KeychainErrorKind::NoEntry));
          return found->second;
        },
        [this](std::string_view account, std::string_view text) -> std::expected<void, KeychainError> {
          ++writes;
          if (write_fails) return std::unexpected(*write_fails);
          entries[{std::string(KEYCHAIN_SERVICE), std::string(account)}] = std::string(text);
          return {};
        }};
  }
  // Looks in the map directly, so checking the result doesn't raise the read counter.
  std::optional<std::string> entry(std::string_view service = KEYCHAIN_SERVICE) const {
    auto found = entries.find({std::string(service), "vault-key"});
    return found == entries.end() ? std::nullopt : std::optional(found->second);
  }
};

TEST(VaultPasswordKey, Argon2idGivesTheKnownKeyAndRefusesShortSalts) {
  auto key = derive_vault_key("correct horse", "0123456789abcdef");
  ASSERT_TRUE(key) << key.error();
  // Pins the exact output. Any change to the derivation's parameters gives another key for the
  // same password and salt, and secrets sealed under the old one would no longer open.
  EXPECT_EQ(hex(*key), "92599c67f23f1d9dce9b6f0cfb5a9b18ce110336de00799947472465edd9e49a");
  // Seven bytes are refused and eight accepted, which fixes the limit from both sides.
  EXPECT_EQ(derive_vault_key("correct horse", "1234567").error(), "salt is too short");
  EXPECT_TRUE(derive_vault_key("correct horse", "12345678"));
}

TEST(VaultDeviceKey, TheFirstSourceThatAnswersWins) {
  const std::string valid = base64_of(32, 'k');
  const std::string other = base64_of(32, 'o');
  const auto locked = keychain_error(KeychainErrorKind::NoStorageAccess, "locked");
  struct Case {
    const char* name;
    std::optional<std::string> env_key;
    bool keychain_off;
    std::map<std::pair<std::string, std::string>, std::string> entries;
    std::optional<KeychainError> read_fails, write_fails;
    std::string expected;               // the key's fill byte as text, or the error
    std::optional<std::string> stored;  // the "vault-key" entry afterwards
  };
  const std::pair<std::string, std::string> main{std::string(KEYCHAIN_SERVICE), "vault-key"};
  const std::pair<std::string, std::string> legacy{std::string(kLegacyKeychainService), "vault-key"};
  // The order is environment, current entry, legacy entry, new key. An environment key that is set
  // but invalid is an error, not a reason to try the keychain. A current entry that won't decode
  // is reported and left alone, since writing over it would destroy what may be recoverable. A
  // failed read also stops the search: taken for an empty keychain, it would lead to a fresh key
  // that opens none of the old secrets. An unusable legacy entry is passed over, so the last case
  // gets as far as writing a new key and fails there.
  const std::vector<Case> cases = {
      {"environment, blanks around",
       " \t" + valid + "\n",
       false,
       {{main, other}},
       locked,
       locked,
       "k",
       other},
      {"environment, 31 bytes",
       base64_of(31, 'k'),
       false,
       {},
       {},
       {},
       "BRISEL_VAULT_KEY is not a valid key (base64 of 32 bytes).",
       {}},
      {"environment, 33 bytes",
       base64_of(33, 'k'),
       false,
       {},
       {},
       {},
       "BRISEL_VAULT_KEY is not a valid key (base64 of 32 bytes).",
       {}},
      {"keychain off",
       {},
       true,
       {{main, valid}},
       {},
       {},
       "BRISEL_NO_KEYCHAIN is set, so BRISEL_VAULT_KEY must hold the vault key.",
       valid},
      {"stored entry", {}, false, {{main, valid}, {legacy, other}}, {}, {}, "k", valid},
      {"damaged entry stays",
       {},
       false,
       {{main, " " + valid}},
       {},
       {},
       "The key in the OS keychain is damaged.",
       " " + valid},
      {"legacy entry copied", {}, false, {{legacy, other}}, {}, {}, "o", other},
      {"keychain out of reach", {}, false, {}, locked, {}, locked.text, {}},
      {"first start fails to write", {}, false, {{legacy, "bad"}}, {}, locked, locked.text, {}},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    // Both variables are set or cleared for each case, so values from the surrounding environment
    // can't decide the outcome.
    env.set("BRISEL_VAULT_KEY", c.env_key);
    env.set("BRISEL_NO_KEYCHAIN", c.keychain_off ? std::optional<std::string>("1") : std::nullopt);
    FakeKeychain keychain;
    keychain.entries = c.entries;
    keychain.read_fails = c.read_fails;
    keychain.write_fails = c.write_fails;
    auto key = vault_load_device_key(keychain.access());
    // A single character is the fill byte of the expected key: "k" stands for 32 bytes of 'k'.
    // Longer text is the expected error message.
    if (c.expected.size() == 1) {
      ASSERT_TRUE(key) << c.name << ": " << key.error();
      SealKey expected;
      expected.fill(static_cast<std::uint8_t>(c.expected[0]));
      EXPECT_EQ(*key, expected) << c.name;
    } else {
      EXPECT_EQ(key ? std::string("a key") : key.error().message, c.expected) << c.name;
    }
    EXPECT_EQ(keychain.entry(), c.stored) << c.name;
    // A key in the environment, valid or not, settles the matter without touching the keychain.
    if (c.env_key) {
      EXPECT_EQ(keychain.reads + keychain.writes, 0) << c.name;
    }
  }
}

TEST(VaultDeviceKey, TheFirstStartMakesAKeyAndTheNextReadsIt) {
  testing::ScopedEnv env;
  env.set("BRISEL_VAULT_KEY", std::nullopt);
  env.set("BRISEL_NO_KEYCHAIN", std::nullopt);
  FakeKeychain keychain;
  auto first = vault_load_device_key(keychain.access());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(keychain.writes, 1);
  // A missing or undecodable entry becomes empty text here, so it fails as size 0 instead of
  // crashing the test.
  EXPECT_EQ(decode_base64(keychain.entry().value_or("")).value_or("").size(), 32u);
  auto second = vault_load_device_key(keychain.access());
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  // Still one write: the second load found the entry and made nothing new.
  EXPECT_EQ(keychain.writes, 1);
}

// The library, the dispatcher with every command, and a vault set up from
// the library as the start does.
class Vault : public testing::CommandFixture {
 protected:
  Vault() {
    // The vault commands also move the privacy store's key in the data directory.
    env.set("BRISEL_HOME", home.path().string());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = std::move(*opened);
    register_commands(dispatcher);
    dispatcher.register_state(state);
    state.clear_connector_state_cache = [this] { ++cache_cleared; };
  }
  // Reads the mode and key afresh from the same library. In password mode this drops the key, so
  // the vault comes back locked.
  void start() { vault_init_key(state.vault, *state.store); }
  // Adds the valid session token. A test that wants a bad token has to use call directly.
  testing::Answer vault(const std::string& name, json args = json::object()) {
    return call(name, with_token(std::move(args)));
  }
  // Tests compare the whole object, so an extra or missing field in the answer fails them too.
  json status(const char* mode, bool locked, json error = nullptr) {
    return json{{"mode", mode}, {"locked", locked}, {"error", error}};
  }
  // Two connectors with a secret each (sealed with the vault's key) and a
  // plain value.
  void save_secrets() {
    // The context, such as "email/password", is bound into the sealed text, and opening it needs
    // the same context again. The flag after each value marks it as secret; only those are sealed.
    for (const char* id : {"email", "postgres"}) {
      const std::string context = std::string(id) + "/password";
      auto sealed = vault_seal(state.vault, context, std::string("pw-of-") + id);
      ASSERT_TRUE(sealed) << sealed.error();
      ASSERT_TRUE(state.store->set_connector_values(id, {{"password", *sealed, true}, {"host", "h", false}}));
    }
  }
  // Gives the text as stored, still sealed, or empty text if the connector has no password.
  std::string secret_of(const std::string& id) {
    for (const auto& value : state.store->connector_values(id))
      if (value.key == "password") return value.value;
    return "";
  }
  // A failed read and an absent entry both give "-", so "-" means nothing could be found under
  // that key.
  std::string meta(const std::string& key) {
    return state.store->meta_get(key).value_or(std::nullopt).value_or("-");
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  int cache_cleared = 0;
};

TEST_F(Vault, AnInvalidEnvironmentKeyLeavesKeychainModeWithoutAKeyButNotLocked) {
  env.set("BRISEL_VAULT_KEY", base64_of(31, 'k'));
  start();
  // The loader's message is placed whole inside the parentheses, its own full stop included, hence
  // the ".)." in the middle.
  EXPECT_EQ(
      vault("vault_status").value,
      status("keychain", false,
             "The OS keychain is not available (BRISEL_VAULT_KEY is not a valid key (base64 of 32 bytes).). "
             "Set a password in /security to store secrets."));
  EXPECT_TRUE(vault("get_settings").value.is_object()) << "keychain mode without a key is never locked";
  // Without a key, sealing fails with the same explanation instead of handing back text that could
  // be stored unsealed.
  EXPECT_TRUE(
      vault_seal(state.vault, "x/y", "z").error().message.starts_with("The OS keychain is not available ("));
}

TEST_F(Vault, PasswordModeStartsLockedAndUnlocksOnlyWithTheRightPassword) {
  start();
  save_secrets();
  ASSERT_EQ(vault("vault_set_password", {{"current", ""}, {"password", "correct horse"}}).value,
            status("password", false));
  // Taken after the password is set, because setting it re-seals the secrets; an earlier copy
  // would belong to the device key.
  const std::string sealed = secret_of("email");

  start();  // as a restart does: no key, the mode read afresh
  EXPECT_EQ(vault("vault_status").value, status("password", true));
  EXPECT_EQ(vault("get_settings").value, "locked");
  // Even the right current password doesn't get past the lock: the vault must be unlocked first.
  EXPECT_EQ(vault("vault_set_password", {{"current", "correct horse"}, {"password", "another one"}}).value,
            "locked");
  EXPECT_EQ(vault_unseal(state.vault, "email/password", sealed).error(), "The vault is locked.");

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(vault("vault_unlock", {{"password", "correct hors"}}).value, "Wrong password.");
  // A wrong password is answered only after a delay, which slows down guessing.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(700));
  EXPECT_EQ(vault("vault_status").value, status("password", true));

  EXPECT_EQ(vault("vault_unlock", {{"password", "correct horse"}}).value, status("password", false));
  EXPECT_EQ(vault_unseal(state.vault, "email/password", sealed).value_or("?"), "pw-of-email");
  EXPECT_TRUE(vault("get_settings").value.is_object());
}

TEST_F(Vault, MissingPasswordDataAnswersForEveryPassword) {
  state.store->meta_set("vault_mode", "password");
  start();
  // The stored data is looked at before the password, so an empty password gets the same answer as
  // a plausible one.
  for (const char* password : {"correct horse", ""})
    EXPECT_EQ(vault("vault_unlock", {{"password", password}}).value,
              "The password data is missing from the database.");
  // Entries that are present but unusable count as missing, not as a wrong password.
  state.store->meta_set("vault_salt", "not base64!");
  state.store->meta_set("vault_check", "v1:AAAA");
  EXPECT_EQ(vault("vault_unlock", {{"password", "x"}}).value,
            "The password data is missing from the database.");
  // "Password" is not "password".
  state.store->meta_set("vault_mode", "Password");
  start();
  // The mode is compared exactly, and a value it doesn't know means keychain mode, where unlocking
  // has nothing to do and accepts anything.
  EXPECT_EQ(vault("vault_status").value, status("keychain", false));
  EXPECT_EQ(vault("vault_unlock", {{"password", "x"}}).value, status("keychain", false));
}

TEST_F(Vault, ShortPasswordsAreRefusedByCharactersNotBytes) {
  start();
  struct Case {
    const char* password;
    bool accepted;
  };
  // Four two-byte characters are 8 bytes but only 4 characters, so they are refused; eight of them
  // pass. The accepted case must come last: it switches to password mode, where "whatever" would
  // be checked as the current password.
  for (const Case& c : {Case{"seven77", false}, Case{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},
                        Case{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true}}) {
    const auto answer = vault("vault_set_password", {{"current", "whatever"}, {"password", c.password}});
    EXPECT_EQ(answer.ok, c.accepted) << c.password << ": " << answer.value;
    if (!c.accepted) {
      EXPECT_EQ(answer.value, "Use a password of at least 8 characters.");
    }
  }
}

// A quit while a password is being set, held at either of its two
// derivations: the command answers without waiting for the derivation, and
// the library keeps the old password, its salt, its check and its secrets.
TEST_F(Vault, AQuitDuringSetPasswordLeavesTheDerivationAndTheOldVault) {
  start();
  save_secrets();
  ASSERT_TRUE(vault("vault_set_password", {{"current", ""}, {"password", "first password"}}).ok);
  const std::string salt = meta("vault_salt"), check = meta("vault_check");
  const std::string postgres = secret_of("postgres");
  for (int held_at : {1, 2}) {
    SCOPED_TRACE(held_at);
    // A stop request can't be withdrawn, so each pass needs a new source.
    state.quitting = std::stop_source{};
    std::promise<void> reached, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    // The counter equals held_at just once, so the promise is set once; with 2 the first
    // derivation runs through. The future is captured by value, so the held derivation has its own
    // share of the state it waits on.
    set_vault_derivation_start_hook([&, released] {
      if (++started == held_at) {
        reached.set_value();
        released.wait();
      }
    });
    testing::Answer answer;
    std::thread command([&] {
      answer = vault("vault_set_password", {{"current", "first password"}, {"password", "second password"}});
    });
    // Makes sure the quit arrives while the derivation is running, not before the command got that
    // far.
    reached.get_future().wait();
    state.quitting.request_stop();
    // Joined while the derivation is still held: a command that waited for
    // it would never come back.
    command.join();
    release.set_value();
    set_vault_derivation_start_hook(nullptr);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, kDerivationStoppedText);
    EXPECT_EQ(meta("vault_mode"), "password");
    // Mode, salt, check and secrets must stay together: a new salt beside old secrets would leave
    // them sealed under a key that no password gives.
    EXPECT_EQ(meta("vault_salt"), salt);
    EXPECT_EQ(meta("vault_check"), check);
    EXPECT_EQ(secret_of("postgres"), postgres);
    // Goes by the library alone, so a key still held in memory can't hide damage to the stored
    // data.
    auto old_key = vault_unlock_with_password(*state.store, "first password");
    ASSERT_TRUE(old_key) << old_key.error();
    EXPECT_EQ(store::unseal_secret(*old_key, "postgres/password", postgres).value_or("?"), "pw-of-postgres");
  }

  // The vault left behind is whole: the change goes through afterwards.
  state.quitting = std::stop_source{};
  ASSERT_TRUE(
      vault("vault_set_password", {{"current", "first password"}, {"password", "second password"}}).ok);
  auto new_key = vault_unlock_with_password(*state.store, "second password");
  ASSERT_TRUE(new_key) << new_key.error();
  EXPECT_EQ(store::unseal_secret(*new_key, "postgres/password", secret_of("postgres")).value_or("?"),
            "pw-of-postgres");
}

TEST_F(Vault, SetChangeAndRemoveResealEverySecretWithANewSaltAndCheck) {
  start();
  save_secrets();
  // Kept to show at the end that removing the password returns to this same key.
  const SealKey device = vault_current_key(state.vault).value();
  ASSERT_TRUE(vault("vault_set_password", {{"current", "ignored here"}, {"password", "first password"}}).ok);
  const std::string salt = meta("vault_salt"), check = meta("vault_check");
  EXPECT_EQ(meta("vault_mode"), "password");
  EXPECT_EQ(decode_base64(salt).value_or("").size(), 16u);
  // Derives the key again from the stored salt, which proves that the salt on record is the one
  // the secrets were sealed with.
  const SealKey first = derive_vault_key("first password", *decode_base64(salt)).value();
  // The check is a known text sealed with the key; being able to open it is what tells a right
  // password from a wrong one.
  EXPECT_EQ(store::unseal_secret(first, "vault/check", check).value_or("?"), kVaultCheckText);
  for (const char* id : {"email", "postgres"})
    EXPECT_EQ(store::unseal_secret(first, std::string(id) + "/password", secret_of(id)).value_or("?"),
              std::string("pw-of-") + id);
  EXPECT_EQ(cache_cleared, 1);

  EXPECT_EQ(
      vault("vault_set_password", {{"current", "wrong password"}, {"password", "second password"}}).value,
      "Wrong password.");
  EXPECT_EQ(meta("vault_salt"), salt);
  ASSERT_TRUE(
      vault("vault_set_password", {{"current", "first password"}, {"password", "second password"}}).ok);
  EXPECT_NE(meta("vault_salt"), salt);
  EXPECT_NE(meta("vault_check"), check);
  EXPECT_TRUE(vault_unlock_with_password(*state.store, "second password"));
  EXPECT_EQ(vault_unseal(state.vault, "postgres/password", secret_of("postgres")).value_or("?"),
            "pw-of-postgres");
  // One for the first password, one for the refused change and one for the change that went
  // through.
  EXPECT_EQ(cache_cleared, 3) << "cleared on failure too";

  EXPECT_EQ(vault("vault_remove_password", {{"current", "first password"}}).value, "Wrong password.");
  EXPECT_EQ(vault("vault_remove_password", {{"current", "second password"}}).value,
            status("keychain", false));
  EXPECT_EQ(meta("vault_mode"), "keychain");
  EXPECT_EQ(meta("vault_salt"), "-");
  EXPECT_EQ(meta("vault_check"), "-");
  EXPECT_EQ(vault_current_key(state.vault).value(), device);
  EXPECT_EQ(store::unseal_secret(device, "email/password", secret_of("email")).value_or("?"), "pw-of-email");
  // In keychain mode there is nothing to remove.
  EXPECT_EQ(vault("vault_remove_password", {{"current", ""}}).value, status("keychain", false));
}

TEST_F(Vault, ASecretThatWillNotOpenMidwayChangesNothing) {
  start();
  save_secrets();
  // Stands beside two secrets that do open. If each were written as soon as it was re-sealed, some
  // could end up under the new key while the mode still named the old one.
  ASSERT_TRUE(state.store->set_connector_values("sqlserver", {{"password", "v1:AAAA", true}}));
  const std::string before = secret_of("email");
  const SealKey device = vault_current_key(state.vault).value();
  EXPECT_EQ(vault("vault_set_password", {{"current", ""}, {"password", "first password"}}).value,
            "A stored secret is damaged.");
  // Compares the sealed text itself, so even a re-seal of the same password would show.
  EXPECT_EQ(secret_of("email"), before);
  EXPECT_EQ(meta("vault_mode"), "-");
  EXPECT_EQ(meta("vault_salt"), "-");
  EXPECT_EQ(vault("vault_status").value, status("keychain", false));
  EXPECT_EQ(vault_current_key(state.vault).value(), device);
  EXPECT_EQ(cache_cleared, 1);
}

// Keychain mode with no key: there is no old key to re-seal with.
TEST_F(Vault, WithoutTheDeviceKeyAPasswordIsSetOnlyWhenNoSecretIsSaved) {
  start();
  save_secrets();
  // The secrets were sealed while the key was there; the restart that follows no longer finds it.
  env.set("BRISEL_VAULT_KEY", std::nullopt);
  start();
  ASSERT_FALSE(vault_has_key(state.vault));
  EXPECT_EQ(
      vault("vault_set_password", {{"current", ""}, {"password", "first password"}}).value,
      "Saved connector passwords can't be opened without the vault key. Fix the keychain, or use Reset (it "
      "clears the connectors), then set a password.");
  EXPECT_EQ(meta("vault_mode"), "-");

  // Reset works without a key because it deletes the connectors instead of opening their secrets.
  // It can't bring the key back, so the error stays in the status.
  EXPECT_EQ(
      vault("vault_reset").value,
      status("keychain", false,
             "The OS keychain is not available (BRISEL_NO_KEYCHAIN is set, so BRISEL_VAULT_KEY must hold the "
             "vault key.). Set a password in /security to store secrets."));
  EXPECT_TRUE(state.store->connector_states().value().empty());
  // With no secret left there is nothing to re-seal, so the missing old key no longer matters.
  EXPECT_EQ(vault("vault_set_password", {{"current", ""}, {"password", "first password"}}).value,
            status("password", false));
}

TEST_F(Vault, ResetForgetsThePasswordAndEveryConnector) {
  start();
  save_secrets();
  ASSERT_TRUE(vault("vault_set_password", {{"current", ""}, {"password", "lost password"}}).ok);
  start();
  EXPECT_EQ(vault("vault_status").value, status("password", true));
  // Reset asks for no password and works on a locked vault, at the price of the connectors.
  EXPECT_EQ(vault("vault_reset").value, status("keychain", false));
  EXPECT_TRUE(state.store->connector_states().value().empty());
  // The mode entry is deleted here, whereas removing the password writes "keychain"; both read as
  // keychain mode.
  for (const char* key : {"vault_mode", "vault_salt", "vault_check"}) EXPECT_EQ(meta(key), "-") << key;
  EXPECT_TRUE(vault("get_settings").value.is_object());
  // The session token is still required, even though the password isn't.
  EXPECT_EQ(call("vault_reset", {{"token", "wrong"}}).value, "unauthorized");
}

}  // namespace
}  // namespace doskel::app
