/*
 * Checks how a store keeps connector values, on/off switches, plugin approvals and sealed secrets,
 * and that one owner's rows stay apart from another's. The re-sealing tests seed secrets under one
 * key, hand the store a callback that moves a secret to a second key, and compare rows and meta
 * values before and after. Write failures are provoked with SQLite triggers that raise an error,
 * so the tests can see which changes survive and which message reaches the caller. The fixture
 * pins the clock for each test, which makes stored times exact.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "store/sealing/sealed_text.hpp"
#include "store/sqlite/rows.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

// The value of a meta key; a failed read fails the test.
std::optional<std::string> meta_of(Store& store, const std::string& key) {
  auto value = store.meta_get(key);
  // gtest evaluates the streamed message only when the check fails, so `error()` is not called on
  // a successful read.
  EXPECT_TRUE(value) << key << ": " << value.error().message;
  // An optional sits inside the result: a missing key and a failed read both come back as nullopt,
  // but only the failed read marks the test as failed.
  return value.value_or(std::nullopt);
}

// The last field says whether the value is a secret; rows built here are stored as readable text
// and must be left alone by re-sealing.
ConnectorValue plain(std::string key, std::string value) { return {std::move(key), std::move(value), false}; }

// Fills the whole key with one byte value, so equal arguments give equal keys and `key_of(1)`
// cannot open what `key_of(2)` sealed.
SealKey key_of(std::uint8_t fill) {
  SealKey key;
  key.fill(fill);
  return key;
}

// Opens with the old key and seals with the new one under the same use.
ResealFn resealer(SealKey from, SealKey to) {
  // The keys are captured by value because the callback is used after this function's parameters
  // are gone.
  return [from, to](const std::string& context, const std::string& sealed) -> Result<std::string> {
    // The context is `connector/key`, such as `email/token`. It must match the one used for
    // sealing, so a value copied to another row fails here and the error is passed on unchanged.
    auto opened = unseal_secret(from, context, sealed);
    if (!opened) return std::unexpected(opened.error());
    return seal_secret(to, context, *opened);
  };
}

class ConnectorSettings : public ::testing::Test {
 protected:
  void SetUp() override { set_test_clock(1'700'000'000); }
  // The pinned time outlives the fixture object, so it has to be released or later tests would
  // read it too.
  void TearDown() override { set_test_clock(std::nullopt); }

  // Five secrets over two connectors, each sealed for its own use, and one
  // plain value.
  void seed_secrets(const SealKey& key) {
    // The context and the plain text are both derived from the row: `password` of `email` is
    // sealed for `email/password` and holds `email:password`. Tests can therefore work out the
    // expected text from a row alone.
    for (auto [connector, keys] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"email", {"password", "token", "imap_secret"}}, {"sqlserver", {"password", "pin"}}}) {
      std::vector<ConnectorValue> values{plain("host", connector + ".example")};
      for (const auto& k : keys)
        values.push_back({k, *seal_secret(key, connector + "/" + k, connector + ":" + k), true});
      ASSERT_TRUE(store.set_connector_values(connector, values));
    }
  }
  std::vector<SecretRow> secrets() { return *store.secret_rows(); }

  // Must be declared before `store`, which is a reference obtained from it; members are
  // initialised in declaration order.
  TestLibrary lib;
  SqliteStore& store = lib.store();
};

TEST_F(ConnectorSettings, ValuesMergeAndTheSwitchIsKept) {
  ASSERT_TRUE(store.set_connector_values("email", {plain("a", "1"), plain("c", "3")}));
  // The first save creates the connector switched on.
  EXPECT_EQ(store.connector_enabled("email"), true);
  ASSERT_TRUE(store.set_connector_enabled("email", false));
  // Moves the time on by 50 seconds so that `updated_at` shows whether the second save touched the
  // row.
  set_test_clock(1'700'000'050);
  // Only the named keys change: `b` is added, `a` gets a new value and becomes a secret, and `c`
  // stays. The switch set to off above must survive this save.
  ASSERT_TRUE(store.set_connector_values("email", {plain("b", "2"), {"a", "sealed", true}}));
  EXPECT_EQ(store.connector_enabled("email"), false);
  EXPECT_EQ(store.connector_values("email"),
            (std::vector<ConnectorValue>{{"a", "sealed", true}, plain("b", "2"), plain("c", "3")}));
  EXPECT_EQ(lib.integer("SELECT updated_at FROM connectors WHERE id = 'email'"), 1'700'000'050);

  // Saving an empty list still creates the connector, as the switch shows.
  ASSERT_TRUE(store.set_connector_values("apps", {}));
  EXPECT_EQ(store.connector_enabled("apps"), true);
  EXPECT_TRUE(store.connector_values("apps").empty());

  // Switching an unknown connector succeeds but creates no row, so a caller cannot tell from the
  // result that nothing was there.
  ASSERT_TRUE(store.set_connector_enabled("nothing", true));
  EXPECT_EQ(store.connector_enabled("nothing"), std::nullopt);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM connectors WHERE id = 'nothing'"), 0);
}

TEST_F(ConnectorSettings, StatesApprovalsAndDeletion) {
  ASSERT_TRUE(store.set_connector_values("sqlserver", {plain("z", "1"), plain("a", "2")}));
  ASSERT_TRUE(store.set_connector_values("email", {plain("user", "p")}));
  ASSERT_TRUE(store.set_connector_enabled("email", false));
  ASSERT_TRUE(store.set_plugin_approval("apps", "hash1"));
  // A second approval for the same plugin replaces the first hash.
  ASSERT_TRUE(store.set_plugin_approval("apps", "hash2"));
  ASSERT_TRUE(store.set_plugin_approval("sqlserver", "h-sql"));
  EXPECT_EQ(store.plugin_approval("apps"), "hash2");

  auto states = store.connector_states();
  ASSERT_TRUE(states);
  // `apps` has only an approval, so its switch is nullopt and its values are empty, yet it is
  // listed. Connectors and their values come back sorted by name: `sqlserver` and `z` were saved
  // first but come last.
  EXPECT_EQ(*states, (std::vector<ConnectorState>{
                         {"apps", std::nullopt, {}, "hash2"},
                         {"email", false, {plain("user", "p")}, std::nullopt},
                         {"sqlserver", true, {plain("a", "2"), plain("z", "1")}, "h-sql"},
                     }));

  // Deleting one connector also removes its values and its approval, whereas deleting all of them,
  // further down, leaves the approval of `apps` in place.
  ASSERT_TRUE(store.delete_connector("sqlserver"));
  EXPECT_EQ(store.plugin_approval("sqlserver"), std::nullopt);
  EXPECT_EQ(store.connector_enabled("sqlserver"), std::nullopt);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM connector_values WHERE connector = 'sqlserver'"), 0);

  ASSERT_TRUE(store.delete_all_connectors());
  EXPECT_EQ(lib.integer("SELECT count(*) FROM connectors"), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM connector_values"), 0);
  EXPECT_EQ(store.plugin_approval("apps"), "hash2");
}

TEST_F(ConnectorSettings, TakingARightAwayReportsTheStoresFailure) {
  ASSERT_TRUE(store.set_connector_values("email", {plain("user", "p")}));
  ASSERT_TRUE(store.set_plugin_approval("email", "h"));
  // Both triggers abort the statement before the row changes, so the connector can be neither
  // switched nor deleted while approvals can still be removed.
  lib.exec(
      "CREATE TRIGGER keep_switch BEFORE UPDATE ON connectors BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
      "CREATE TRIGGER keep_connector BEFORE DELETE ON connectors BEGIN SELECT RAISE(ABORT, 'disk says no'); "
      "END;");
  auto off = store.set_connector_enabled("email", false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message, "disk says no");
  EXPECT_EQ(store.connector_enabled("email"), true);
  EXPECT_FALSE(store.delete_all_connectors());
  EXPECT_FALSE(store.delete_connector("email"));
  EXPECT_EQ(store.connector_enabled("email"), true);
  EXPECT_EQ(store.plugin_approval("email"), std::nullopt);  // the approval goes all the same

  // Now the roles are swapped: the approval cannot be deleted but the connector can. Deleting
  // still removes the part it can and reports the failure of the other.
  ASSERT_TRUE(store.set_plugin_approval("email", "h"));
  lib.exec(
      "CREATE TRIGGER keep_approval BEFORE DELETE ON connector_plugins BEGIN SELECT RAISE(ABORT, 'no'); "
      "END;");
  lib.exec("DROP TRIGGER keep_connector");
  auto deleted = store.delete_connector("email");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "no");
  EXPECT_EQ(store.connector_enabled("email"), std::nullopt);
  EXPECT_EQ(store.plugin_approval("email"), "h");
}

TEST_F(ConnectorSettings, ResealingChangesEverySecretAndTheVaultValuesTogether) {
  SealKey old_key = key_of(1), new_key = key_of(2);
  seed_secrets(old_key);
  // This owner has a secret with the same connector and key, sealed with the same old key, so only
  // the owner tells the two rows apart.
  auto other = store.for_owner("someone");
  ASSERT_TRUE(other->set_connector_values(
      "email", {{"password", *seal_secret(old_key, "email/password", "x"), true}}));
  std::vector<MetaPair> vault{
      {"vault_mode", "password"}, {"vault_salt", "c2FsdA=="}, {"vault_check", "v1:check"}};

  auto done = store.reseal_secrets(resealer(old_key, new_key), vault);
  ASSERT_TRUE(done) << done.error();
  auto now = secrets();
  // Three secrets of `email` and two of `sqlserver`; the plain `host` rows are not counted.
  ASSERT_EQ(now.size(), 5u);
  for (const auto& s : now) {
    EXPECT_EQ(unseal_secret(new_key, s.connector + "/" + s.key, s.value), s.connector + ":" + s.key);
    EXPECT_FALSE(unseal_secret(old_key, s.connector + "/" + s.key, s.value));
  }
  for (const auto& [k, v] : vault) EXPECT_EQ(meta_of(store, k), std::optional<std::string>(v)) << k;
  // `host` sorts before `imap_secret`, `password` and `token`, so the plain value is the first
  // one.
  EXPECT_EQ(store.connector_values("email").front(), plain("host", "email.example"));
  // Another owner's secrets are not this owner's to re-seal.
  EXPECT_TRUE(unseal_secret(old_key, "email/password", other->secret_rows()->front().value));
  EXPECT_EQ(meta_of(*other, "vault_mode"), std::optional<std::string>());

  // With no secrets the vault values are still written.
  ASSERT_TRUE(store.delete_all_connectors());
  ASSERT_TRUE(store.reseal_secrets(resealer(new_key, old_key), {{"vault_mode", "keychain"}}));
  EXPECT_EQ(meta_of(store, "vault_mode"), std::optional<std::string>("keychain"));
}

TEST_F(ConnectorSettings, AFailedResealChangesNothing) {
  SealKey old_key = key_of(1), new_key = key_of(2);
  seed_secrets(old_key);
  // Gives the meta key an earlier value, so that a rollback can be told from a write that never
  // happened.
  store.meta_set("vault_mode", "keychain");
  auto before = secrets();
  ASSERT_EQ(before.size(), 5u);

  int calls = 0;
  ResealFn third_fails = [&](const std::string& context, const std::string& sealed) {
    // Fails on the third of five secrets, when two have already been re-sealed. Naming the result
    // type keeps both returns of the lambda the same, which its deduced return type needs.
    if (++calls == 3) return Result<std::string>(std::unexpected("The vault is locked."));
    return resealer(old_key, new_key)(context, sealed);
  };
  auto failed = store.reseal_secrets(third_fails, {{"vault_mode", "password"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The vault is locked.");
  EXPECT_EQ(secrets(), before);
  EXPECT_EQ(meta_of(store, "vault_mode"), std::optional<std::string>("keychain"));

  // A secret sealed for another use does not open: the whole call stops.
  lib.exec(
      "UPDATE connector_values SET value = (SELECT value FROM connector_values WHERE key = 'pin') WHERE key "
      "= "
      "'token'");
  // The direct SQL update changed a row, so the snapshot has to be taken again.
  before = secrets();
  auto moved = store.reseal_secrets(resealer(old_key, new_key), {{"vault_mode", "password"}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, kSecretWrongKeyText);
  EXPECT_EQ(secrets(), before);

  // The store itself failing on the last write takes the secrets back too.
  seed_secrets(old_key);
  before = secrets();
  lib.exec(
      "CREATE TRIGGER no_salt BEFORE INSERT ON meta WHEN NEW.key = 'vault_salt' BEGIN SELECT RAISE(ABORT, "
      "'salt refused'); END;");
  auto refused =
      store.reseal_secrets(resealer(old_key, new_key), {{"vault_mode", "password"}, {"vault_salt", "s"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "salt refused");
  EXPECT_EQ(secrets(), before);
  // `vault_mode` is accepted by the trigger and only `vault_salt` is refused, yet both must be
  // undone along with the secrets.
  EXPECT_EQ(meta_of(store, "vault_mode"), std::optional<std::string>("keychain"));
}

TEST_F(ConnectorSettings, ApplyResealRefusesAStaleSecret) {
  SealKey old_key = key_of(1), new_key = key_of(2);
  seed_secrets(old_key);
  auto rows = store.secret_rows();
  ASSERT_TRUE(rows);
  // Each row carries the sealed text that was read and its replacement; the old text lets the
  // store notice a change made in between.
  std::vector<ResealRow> resealed;
  for (const auto& r : *rows)
    resealed.push_back(
        {r.connector, r.key, r.value, *resealer(old_key, new_key)(r.connector + "/" + r.key, r.value)});

  // Someone saves a new token between reading and applying.
  ASSERT_TRUE(
      store.set_connector_values("email", {{"token", *seal_secret(old_key, "email/token", "fresh"), true}}));
  // Taken after the new token was saved, so the check below also proves that the refused call did
  // not overwrite it.
  auto before = secrets();
  // Four of the five rows still match, but one stale row refuses the whole batch and the vault
  // value with it.
  auto stale = store.apply_reseal(resealed, {{"vault_mode", "password"}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "a secret changed while it was being re-encrypted; try again");
  EXPECT_EQ(secrets(), before);
  EXPECT_EQ(meta_of(store, "vault_mode"), std::optional<std::string>());

  // Brings the stale row up to date with the stored text and a new sealing of `fresh`. The other
  // four can be reused because the refused call changed nothing.
  for (auto& r : resealed)
    if (r.connector == "email" && r.key == "token") {
      for (const auto& now : before)
        if (now.connector == "email" && now.key == "token") r.old_value = now.value;
      r.new_value = *seal_secret(new_key, "email/token", "fresh");
    }
  ASSERT_TRUE(store.apply_reseal(resealed, {{"vault_mode", "password"}}));
  for (const auto& s : secrets())
    EXPECT_TRUE(unseal_secret(new_key, s.connector + "/" + s.key, s.value)) << s.key;
  EXPECT_EQ(meta_of(store, "vault_mode"), std::optional<std::string>("password"));
}

TEST_F(ConnectorSettings, AnotherOwnerSeesNone) {
  ASSERT_TRUE(store.set_connector_values("email", {{"password", "v1:x", true}}));
  ASSERT_TRUE(store.set_plugin_approval("apps", "h"));
  auto other = store.for_owner("someone");
  EXPECT_TRUE(other->connector_values("email").empty());
  EXPECT_EQ(other->connector_enabled("email"), std::nullopt);
  EXPECT_EQ(other->plugin_approval("apps"), std::nullopt);
  EXPECT_TRUE(other->connector_states()->empty());
  EXPECT_TRUE(other->secret_rows()->empty());
  // Deleting where this owner has nothing succeeds, and must not reach the first owner's rows.
  ASSERT_TRUE(other->delete_all_connectors());
  ASSERT_TRUE(other->delete_connector("apps"));
  // One state comes from the values of `email`, the other from the approval of `apps` alone.
  EXPECT_EQ(store.connector_states()->size(), 2u);
}

TEST_F(ConnectorSettings, AnApprovalTheLibraryCouldNotWriteIsReported) {
  lib.exec(
      "CREATE TRIGGER no_approval BEFORE INSERT ON connector_plugins BEGIN SELECT RAISE(ABORT, 'disk says "
      "no'); "
      "END;");
  // The trigger's message must reach the caller, and no approval may be left behind.
  auto approved = store.set_plugin_approval("notes", "h");
  ASSERT_FALSE(approved);
  EXPECT_EQ(approved.error().message, "disk says no");
  EXPECT_EQ(store.plugin_approval("notes"), std::nullopt);
}

}  // namespace
}  // namespace doskel::store
