/*
 * Checks the file that keeps the placeholders: what opening creates, prunes and skips, how
 * placeholders are derived and saved, and how the file follows a change of the vault's key. Keys
 * come in two layers: the vault key seals the privacy key kept in meta, and the store's own
 * seal_key seals the rows of tokens. In memory, reveal leads from placeholder to value and reuse
 * from value to placeholder. New ones wait in pending until privacy_save_tokens writes them, so a
 * test has to save before it opens the file again.
 */
#include <sqlite3.h>

#include <regex>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "core/privacy/privacy_slot.hpp"
#include "core/privacy/privacy_store.hpp"
#include "temp_dir.hpp"

namespace doskel::core::privacy {
namespace {

// The vault as the store sees it: a key that seals and opens, or none.
struct SealingVault {
  std::optional<store::SealKey> key;

  // The key is read through this at each call, so a test can lock the vault or give it another key
  // later. The vault must outlive the function.
  VaultSealFn seal() const {
    return [this](std::string_view ad, std::string_view text) -> Result<std::string> {
      if (!key) return std::unexpected(Error("The vault is locked."));
      return store::seal_secret(*key, ad, text);
    };
  }
  VaultSealFn unseal() const {
    return [this](std::string_view ad, std::string_view text) -> Result<std::string> {
      if (!key) return std::unexpected(Error("The vault is locked."));
      return store::unseal_secret(*key, ad, text);
    };
  }
};

// Equal fills give equal keys, so two vaults made with the same number open each other's files and
// others do not.
store::SealKey key_of(std::uint8_t fill) {
  store::SealKey key;
  key.fill(fill);
  return key;
}

// The query must give an integer in its first row. A min() over an empty table gives null, and
// std::get would throw.
std::int64_t count(store::Connection& db, const std::string& sql) {
  auto rows = store::fetch_rows(db, sql);
  EXPECT_TRUE(rows) << rows.error().message;
  return std::get<std::int64_t>(rows->front().front());
}

class PrivacyStoreTest : public ::testing::Test {
 protected:
  // The test clock is set outside the fixture, so it is put back here even when a test stops
  // early.
  void TearDown() override { set_test_clock(std::nullopt); }
  // The store is moved out to the caller and its file closes with it, hence the inner blocks in
  // tests that open the file twice.
  PrivacyStore open() {
    auto opened = open_privacy_store(path, vault.seal(), vault.unseal());
    EXPECT_TRUE(opened) << opened.error().message;
    return std::move(*opened);
  }

  doskel::testing::TempDir dir;
  // The "nested" directory does not exist yet, so opening has to make it along with the file.
  std::filesystem::path path = dir / "nested" / "privacy.sqlite";
  SealingVault vault{key_of(7)};
};

TEST_F(PrivacyStoreTest, FirstOpenMakesTheFileAndTheNextRunRevealsTheSamePlaceholders) {
  std::string email, phone;
  {
    PrivacyStore store = open();
    email = privacy_make_placeholder(store, PrivacyKind::Email, "ana@example.pt");
    // A number goes in as a number and must come back as one below, not as text.
    phone = privacy_make_placeholder(store, PrivacyKind::Phone, 351211234567);
    ASSERT_TRUE(privacy_save_tokens(store));
    EXPECT_EQ(
        count(store.db, "SELECT count(*) FROM sqlite_master WHERE name IN ('meta','tokens','log','log_at')"),
        4);
    // The single row of meta is the privacy key, sealed by the vault together with the label
    // "privacy/key". Opened, it is 64 hex digits, which stand for 32 bytes.
    auto key = store::fetch_rows(store.db, "SELECT v FROM meta");
    ASSERT_EQ(key->size(), 1u);
    auto opened = vault.unseal()("privacy/key", std::get<std::string>(key->front().front()));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::regex_match(*opened, std::regex("[0-9a-f]{64}")));
  }
  PrivacyStore again = open();
  EXPECT_EQ(again.reveal.at(email), "ana@example.pt");
  EXPECT_EQ(again.reveal.at(phone), 351211234567);
  // The value is already known from the file, so it gets its old placeholder and nothing is queued
  // for saving.
  EXPECT_EQ(privacy_make_placeholder(again, PrivacyKind::Email, "ana@example.pt"), email);
  EXPECT_TRUE(again.pending.empty());
  EXPECT_EQ(again.entries, 2u);

  // Another vault key cannot open the privacy key.
  vault.key = key_of(8);
  // The vault key has changed without the privacy key being staged for it, so opening fails
  // instead of starting an empty store over the old data.
  auto other = open_privacy_store(path, vault.seal(), vault.unseal());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, store::kSecretWrongKeyText);
}

TEST_F(PrivacyStoreTest, LockedVaultLeavesTheTablesAndTheFirstUseAfterUnlockingOpens) {
  vault.key.reset();
  auto slot = lock_privacy_store();
  privacy_store_set_path(slot.slot(), path);
  // Setting the path makes no file yet. It appears with the first attempt to open, even one that
  // fails.
  EXPECT_FALSE(privacy_store_exists(slot.slot()));
  auto locked = privacy_store_ensure_open(slot.slot(), vault.seal(), vault.unseal());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, "The vault is locked.");
  EXPECT_FALSE(slot->store);
  EXPECT_TRUE(privacy_store_exists(slot.slot()));
  {
    auto db = store::Connection::open(path.string());
    ASSERT_TRUE(db);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE name IN ('meta','tokens','log','log_at')"),
              4);
    // No key may be written while the vault is locked. The empty meta lets the first open after
    // unlocking make one.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM meta"), 0);
  }

  vault.key = key_of(7);
  ASSERT_TRUE(privacy_store_ensure_open(slot.slot(), vault.seal(), vault.unseal()));
  ASSERT_TRUE(slot->store);
  EXPECT_EQ(count(slot->store->db, "SELECT count(*) FROM log"), 0);

  // The same path keeps the open store; another closes it.
  privacy_store_set_path(slot.slot(), dir / "nested" / "." / ".." / "nested" / "privacy.sqlite");
  // This spelling leads to the same file and still closes the store: paths are compared as
  // written, not resolved.
  EXPECT_FALSE(slot->store);
  privacy_store_set_path(slot.slot(), path);
  ASSERT_TRUE(privacy_store_ensure_open(slot.slot(), vault.seal(), vault.unseal()));
  // A separate path object with the same text counts as the same path.
  privacy_store_set_path(slot.slot(), std::filesystem::path(path));
  EXPECT_TRUE(slot->store);
  // The slot outlives this test but the directory does not, so the slot is left without a path.
  privacy_store_set_path(slot.slot(), {});
}

TEST_F(PrivacyStoreTest, OpeningPrunesTheLogAndSkipsRowsThatDoNotOpen) {
  set_test_clock(2'000'000'000);
  std::string ana;
  {
    PrivacyStore store = open();
    ana = privacy_make_placeholder(store, PrivacyKind::Name, "Ana");
    ASSERT_TRUE(privacy_save_tokens(store));
    const std::string insert =
        "INSERT INTO log (at, task, kind, source, model, counts, sent) VALUES (?1, 1, 'k', 's', 'm', '{}', "
        "'x')";
    // One transaction for all the rows: otherwise SQLite would commit each of the thousands of
    // inserts by itself, which is slow.
    ASSERT_TRUE(store::execute_batch(store.db, "BEGIN"));
    // These three are a billion seconds old and go because of their age.
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(store::execute_sql(store.db, insert, {store::cell_int(1'000'000'000)}));
    // These rows are one second apart and all less than a day old, so age does not remove them.
    // The limit of 5000 does: of 5003 the three oldest go, and the smallest time left is the start
    // plus 3.
    for (int i = 0; i < 5003; ++i)
      ASSERT_TRUE(store::execute_sql(store.db, insert, {store::cell_int(2'000'000'000 - 86'000 + i)}));
    ASSERT_TRUE(store::execute_batch(store.db, "COMMIT"));
    // A row sealed under another key, one that is not JSON, one of an unknown kind.
    auto seal = [&](std::string_view token, std::string_view text) {
      // A value is sealed together with its own placeholder, so the same token has to be given
      // here and in the row.
      return *store::seal_secret(store.seal_key, token, text);
    };
    const std::string rows[][3] = {
        {"[name-aaaaaaaa]", "name", *store::seal_secret(key_of(1), "[name-aaaaaaaa]", "\"Eva\"")},
        {"[name-bbbbbbbb]", "name", seal("[name-bbbbbbbb]", "not json")},
        {"[zz-cccccccc]", "zz", seal("[zz-cccccccc]", "\"Rui\"")},
    };
    for (const auto& r : rows)
      ASSERT_TRUE(
          store::execute_sql(store.db, "INSERT INTO tokens VALUES (?1, ?2, ?3)",
                             {store::cell_text(r[0]), store::cell_text(r[1]), store::cell_text(r[2])}));
  }
  PrivacyStore store = open();
  EXPECT_EQ(count(store.db, "SELECT count(*) FROM log"), 5000);
  EXPECT_EQ(count(store.db, "SELECT min(at) FROM log"), 2'000'000'000 - 86'000 + 3);
  // Ana and Rui are left. The row under a foreign key and the one that is not JSON are skipped,
  // and neither stops the store from opening.
  EXPECT_EQ(store.reveal.size(), 2u);
  EXPECT_EQ(store.reveal.at(ana), "Ana");
  EXPECT_EQ(store.reveal.at("[zz-cccccccc]"), "Rui");
  // A row of an unknown kind is taken in as a plain value, so asking for "Rui" as Value finds it
  // and keeps its placeholder.
  EXPECT_EQ(privacy_make_placeholder(store, PrivacyKind::Value, "Rui"), "[zz-cccccccc]");
}

TEST_F(PrivacyStoreTest, SavingKeepsOneRowAndAFailedSaveKeepsThePendingEntries) {
  PrivacyStore store = open();
  privacy_make_placeholder(store, PrivacyKind::Email, "a@b.pt");
  PendingToken first = store.pending.front();
  // The same entry is queued twice. Saving must accept the repeat and still leave one row.
  store.pending.push_back(first);
  ASSERT_TRUE(privacy_save_tokens(store));
  EXPECT_EQ(count(store.db, "SELECT count(*) FROM tokens"), 1);

  privacy_make_placeholder(store, PrivacyKind::Email, "c@d.pt");
  privacy_make_placeholder(store, PrivacyKind::Email, "e@f.pt");
  // Another connection holds the file's write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto failed = privacy_save_tokens(store);
  EXPECT_FALSE(failed);
  // A failed save keeps both entries queued, so the next one can write them. Dropping them would
  // leave placeholders in use that no later run could reveal.
  EXPECT_EQ(store.pending.size(), 2u);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(privacy_save_tokens(store));
  EXPECT_TRUE(store.pending.empty());
  // One row from the first save and two from the repeated one.
  EXPECT_EQ(count(store.db, "SELECT count(*) FROM tokens"), 3);
}

TEST_F(PrivacyStoreTest, PlaceholdersAreStableDistinctAndMoveOnWhenTaken) {
  PrivacyStore store = open();
  const std::string ana = privacy_make_placeholder(store, PrivacyKind::Name, "Ana");
  EXPECT_TRUE(std::regex_match(ana, std::regex(R"(\[name-[0-9a-f]{8}\])"))) << ana;
  EXPECT_EQ(privacy_make_placeholder(store, PrivacyKind::Name, "Ana"), ana);
  // Asking twice queued the value once.
  EXPECT_EQ(store.pending.size(), 1u);
  EXPECT_EQ(store.entries, 1u);
  // The kind takes part in the placeholder, so the same value under another kind gets a different
  // one.
  EXPECT_NE(privacy_make_placeholder(store, PrivacyKind::Text, "Ana"), ana);
  // Values are told apart by their JSON form, where the text has quotes and the number has none.
  EXPECT_NE(privacy_make_placeholder(store, PrivacyKind::Id, "123456789"),
            privacy_make_placeholder(store, PrivacyKind::Id, 123456789));

  // Forget the reuse entry so the same value derives again and clashes.
  auto forget = [&] { store.reuse.erase(std::pair<std::string, std::string>{"name", "\"Ana\""}); };
  forget();
  // The store still knows the first placeholder, so the short form is taken and the next one has
  // 16 digits instead of 8.
  const std::string second = privacy_make_placeholder(store, PrivacyKind::Name, "Ana");
  EXPECT_TRUE(std::regex_match(second, std::regex(R"(\[name-[0-9a-f]{16}\])"))) << second;
  forget();
  // Now the 8-digit form and the first 16-digit one are both taken. The length stays at 16 and the
  // digits change.
  const std::string third = privacy_make_placeholder(store, PrivacyKind::Name, "Ana");
  EXPECT_TRUE(std::regex_match(third, std::regex(R"(\[name-[0-9a-f]{16}\])"))) << third;
  EXPECT_NE(third, second);
}

// The vault's key changes from A to B. Staged, the privacy key opens under
// either key, so an interruption before the move finishes loses nothing;
// settled, only B opens it. A key that no vault holds any more leaves a
// file that is kept aside.
TEST_F(PrivacyStoreTest, ThePrivacyKeyFollowsTheVaultKeyThroughAnInterruption) {
  std::string email;
  {
    PrivacyStore store = open();
    email = privacy_make_placeholder(store, PrivacyKind::Email, "ana@example.pt");
    ASSERT_TRUE(privacy_save_tokens(store));
  }
  SealingVault old_vault{key_of(7)}, new_vault{key_of(8)};
  // Staging opens the privacy key with the old vault and adds a copy sealed by the new one. Both
  // vaults can open the file until one side is dropped.
  auto staged = privacy_key_stage(path, old_vault.unseal(), new_vault.seal());
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_TRUE(*staged);
  EXPECT_TRUE(open_privacy_store(path, old_vault.seal(), old_vault.unseal())) << "the change may still fail";
  {
    // Interrupted after the vault moved to B: its first open takes the staged key.
    auto reopened = open_privacy_store(path, new_vault.seal(), new_vault.unseal());
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(reopened->reveal.at(email), "ana@example.pt");
    // Opening under the new key also finished the move: one sealing is left in meta, and the old
    // vault is refused below.
    EXPECT_EQ(count(reopened->db, "SELECT count(*) FROM meta"), 1);
  }
  EXPECT_EQ(open_privacy_store(path, old_vault.seal(), old_vault.unseal()).error().message,
            store::kSecretWrongKeyText);
  // The move is already finished, so settling just confirms that the file opens.
  EXPECT_EQ(privacy_key_settle(path, new_vault.unseal()).value(), PrivacyKeySettled::Opens);

  // A staged key whose change failed goes, and A's sealing stays.
  SealingVault third{key_of(9)};
  ASSERT_TRUE(privacy_key_stage(path, new_vault.unseal(), third.seal()).value());
  privacy_key_unstage(path);
  // With the staged copy removed, the third vault has no way in, and the current one opens the
  // file as before.
  EXPECT_FALSE(open_privacy_store(path, third.seal(), third.unseal()));
  EXPECT_TRUE(open_privacy_store(path, new_vault.seal(), new_vault.unseal()));

  // A locked vault may still open it later: that is no reason to put it aside.
  EXPECT_FALSE(privacy_key_settle(path, SealingVault{}.unseal()));

  // The old key is gone: nothing can be staged, and settling finds the file unreadable.
  EXPECT_FALSE(privacy_key_stage(path, third.unseal(), new_vault.seal()));
  // A vault that has a key, but the wrong one, gives the answer Unreadable. A locked vault gives
  // an error instead, so a caller can tell a lost file from one to try again later.
  EXPECT_EQ(privacy_key_settle(path, third.unseal()).value(), PrivacyKeySettled::Unreadable);
  // The given time becomes the end of the new name, so the old data stays on disk beside the fresh
  // store.
  auto aside = privacy_store_set_aside(path, 1'700'000'000);
  ASSERT_TRUE(aside) << aside.error().message;
  EXPECT_EQ(aside->filename(), "privacy.sqlite.unreadable-1700000000");
  EXPECT_TRUE(std::filesystem::exists(*aside));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The path is free again, so this makes a new file with its own privacy key and no placeholders.
  auto fresh = open_privacy_store(path, third.seal(), third.unseal());
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_TRUE(fresh->reveal.empty());

  // No file: nothing to move, nothing made.
  const auto none = dir / "none.sqlite";
  // False here is an answer, not a failure: there was no key to stage. Settling a missing file
  // counts as Opens, so nobody tries to set it aside.
  EXPECT_FALSE(privacy_key_stage(none, old_vault.unseal(), new_vault.seal()).value());
  EXPECT_EQ(privacy_key_settle(none, new_vault.unseal()).value(), PrivacyKeySettled::Opens);
  EXPECT_FALSE(std::filesystem::exists(none));
}

}  // namespace
}  // namespace doskel::core::privacy
