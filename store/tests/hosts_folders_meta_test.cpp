/*
 * Exercises the store's allowed hosts, disk folders and meta values against an SQLite library, and
 * checks that each owner has its own. The fixture tests start with a fixed clock and an empty
 * folders table, act through the store's calls, then read back through the same calls or, for
 * columns such as created_at, through plain SQL. A trigger, a dropped table and a renamed table
 * provoke failures, so that an error can be told from an empty answer. The last test leaves the
 * fixture out and asks stores where they live.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "store/sqlite/rows.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

// The value of a meta key; a failed read fails the test.
std::optional<std::string> meta_of(Store& store, const std::string& key) {
  // The outer result says whether the read worked, the optional inside it whether the key exists.
  // A failure is reported first and then folded into nullopt, so the test goes on.
  auto value = store.meta_get(key);
  EXPECT_TRUE(value) << key << ": " << value.error().message;
  return value.value_or(std::nullopt);
}

class HostsFoldersMeta : public ::testing::Test {
 protected:
  void SetUp() override {
    set_test_clock(1'700'000'000);
    lib.exec("DELETE FROM folders");  // the folders a new library starts with
  }
  void TearDown() override { set_test_clock(std::nullopt); }
  TestLibrary lib;
  // Bound to a store inside lib, so lib has to be declared, and thereby built, first.
  SqliteStore& store = lib.store();
};

TEST_F(HostsFoldersMeta, AllowedHosts) {
  store.allow_host("api.example");
  // With the clock 999 seconds on, a second allow_host that rewrote the row would show in
  // created_at.
  set_test_clock(1'700'000'999);
  store.allow_host("api.example");
  store.allow_host("Api.example");
  EXPECT_EQ(store.allowed_hosts(), (std::vector<std::string>{"Api.example", "api.example"}));
  EXPECT_EQ(lib.integer("SELECT created_at FROM allowed_hosts WHERE host = 'api.example'"), 1'700'000'000);
  ASSERT_TRUE(store.remove_host("never.example"));
  ASSERT_TRUE(store.remove_host("Api.example"));
  EXPECT_EQ(store.allowed_hosts(), (std::vector<std::string>{"api.example"}));

  // Removing a host takes a permission away: a store that could not do it
  // says so.
  lib.exec(
      "CREATE TRIGGER keep_hosts BEFORE DELETE ON allowed_hosts BEGIN SELECT RAISE(ABORT, 'locked'); END;");
  auto removed = store.remove_host("api.example");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "locked");
  EXPECT_EQ(store.allowed_hosts(), (std::vector<std::string>{"api.example"}));
}

TEST_F(HostsFoldersMeta, DiskFoldersIgnoreLetterCase) {
  ASSERT_TRUE(store.add_folder("Documents", "/home/p/Documents"));
  set_test_clock(1'700'000'500);
  // A name that differs only in letter case finds the existing row: the path becomes /mnt/docs,
  // while the spelling "Documents" and the first created_at stay.
  ASSERT_TRUE(store.add_folder("documents", "/mnt/docs"));
  ASSERT_TRUE(store.add_folder("cards", "/c"));
  ASSERT_TRUE(store.add_folder("apps", "/a"));
  ASSERT_TRUE(store.add_folder("Books", "/b"));
  EXPECT_EQ(
      store.folders(),
      (std::vector<Folder>{{"apps", "/a"}, {"Books", "/b"}, {"cards", "/c"}, {"Documents", "/mnt/docs"}}));
  EXPECT_EQ(lib.integer("SELECT created_at FROM folders WHERE name = 'Documents'"), 1'700'000'000);
  ASSERT_TRUE(store.remove_folder("DOCUMENTS"));
  ASSERT_TRUE(store.remove_folder("nothing"));
  EXPECT_EQ(store.folders().size(), 3u);
  lib.exec("DROP TABLE folders");
  EXPECT_FALSE(store.add_folder("x", "/x"));
  EXPECT_FALSE(store.remove_folder("x"));
}

TEST_F(HostsFoldersMeta, MetaValuesTellAbsentFromUnreadable) {
  EXPECT_EQ(meta_of(store, "vault_mode"), std::optional<std::string>());
  store.meta_set("vault_mode", "keychain");
  store.meta_set("vault_mode", "password");
  EXPECT_EQ(meta_of(store, "vault_mode"), std::optional<std::string>("password"));
  store.meta_delete("vault_mode");
  EXPECT_EQ(meta_of(store, "vault_mode"), std::optional<std::string>());

  // The row exists but holds a blob instead of text, so the read has to fail and not pass for an
  // absent key.
  lib.exec("INSERT INTO meta(owner, key, value) VALUES ('', 'vault_check', x'00ff')");
  auto damaged = store.meta_get("vault_check");
  EXPECT_FALSE(damaged);
  lib.exec("ALTER TABLE meta RENAME TO meta_away");
  auto unreadable = store.meta_get("vault_salt");
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().message.find("no such table"), std::string::npos);
}

TEST_F(HostsFoldersMeta, EachOwnerSeesOnlyItsOwn) {
  auto other = store.for_owner("someone");
  store.allow_host("mine.example");
  ASSERT_TRUE(store.add_folder("Work", "/w"));
  store.meta_set("k", "mine");
  other->allow_host("theirs.example");
  other->meta_set("k", "theirs");
  EXPECT_EQ(other->allowed_hosts(), (std::vector<std::string>{"theirs.example"}));
  EXPECT_TRUE(other->folders().empty());
  EXPECT_EQ(meta_of(*other, "k"), std::optional<std::string>("theirs"));
  // Removing what only another owner has succeeds and changes nothing, just as for a name that
  // nobody has.
  ASSERT_TRUE(other->remove_host("mine.example"));
  ASSERT_TRUE(other->remove_folder("Work"));
  other->meta_delete("k");
  EXPECT_EQ(store.allowed_hosts(), (std::vector<std::string>{"mine.example"}));
  EXPECT_EQ(store.folders(), (std::vector<Folder>{{"Work", "/w"}}));
  EXPECT_EQ(meta_of(store, "k"), std::optional<std::string>("mine"));
}

TEST(StoreLocation, IsTheLibraryPathOrMemory) {
  auto memory = SqliteStore::open(":memory:");
  ASSERT_TRUE(memory);
  EXPECT_EQ((*memory)->store_location(), ":memory:");
  TestLibrary lib;
  EXPECT_EQ(lib.store().store_location(), lib.file().string());
}

}  // namespace
}  // namespace doskel::store
