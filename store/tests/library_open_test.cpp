/*
 * Checks what opening a library does: the schema, seeds and settings a new file gets, what a
 * second opening puts back, and which paths are refused. Other tests cover the SQL functions
 * owner() and unicode_lower(), the order of the store's operation names, and counting and clearing
 * per owner. Most tests open a store, directly or through TestLibrary, and look at the outcome
 * with plain SQL. Where they need the store's own connection they take it with lock_connection,
 * and the handle that takes it decides what owner() answers.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "base/text/case.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/store/store.hpp"
#include "support/library_fixture.hpp"
#include "temp_dir.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

// Reads the names from SQLite's own catalogue, leaving out those that begin with "sqlite_", such
// as the indexes SQLite makes for UNIQUE columns. A set makes the order of creation irrelevant.
std::set<std::string> names_of(TestLibrary& lib, const std::string& type) {
  std::set<std::string> out;
  for (auto& row : lib.rows("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'",
                            {cell_text(type)}))
    out.insert(*read_text(row, 0));
  return out;
}

TEST(LibraryOpen, NewLibraryHasTheWholeSchemaAndSeeds) {
  doskel::testing::TempDir home;
  // Has to come before the library is made, because the paths of the seeded folders are built from
  // HOME at that time.
  setenv("HOME", home.path().c_str(), 1);
  TestLibrary lib;
  EXPECT_EQ(lib.integer("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(lib.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(lib.integer("PRAGMA foreign_keys"), 1);

  // Tables are checked only for presence, since full-text tables bring helper tables that would be
  // in the list too. Indexes and triggers are compared as whole sets, so an extra one fails as
  // well.
  std::set<std::string> tables = names_of(lib, "table");
  for (const char* t : {"categories", "prompts",       "apps",       "app_versions",     "app_windows",
                        "app_thumbs", "allowed_hosts", "folders",    "vfolders",         "vfiles",
                        "vfile_data", "meta",          "connectors", "connector_values", "connector_plugins",
                        "turns",      "apps_fts",      "apps_trgm",  "app_live_counts",  "app_search_rows"})
    EXPECT_TRUE(tables.count(t)) << t;
  EXPECT_EQ(names_of(lib, "index"),
            (std::set<std::string>{
                "apps_prompt_norm", "vfolders_name", "apps_owner", "apps_public", "meta_key", "prompts_owner",
                "prompts_root", "vfiles_created", "vfiles_folder", "vfolders_parent", "turns_started",
                "apps_page_recent", "apps_page_newest", "apps_page_used", "apps_page_name",
                "apps_live_updated", "vfiles_sha256", "apps_page_length", "app_search_rows_stale"}));
  EXPECT_EQ(names_of(lib, "trigger"),
            (std::set<std::string>{"apps_ai", "apps_ad", "apps_au", "apps_trgm_ai", "apps_trgm_ad",
                                   "apps_high_water", "apps_gone_records", "apps_trgm_au", "apps_live_ai",
                                   "apps_live_ad", "apps_live_au", "app_search_rows_ai", "app_search_rows_ad",
                                   "app_search_rows_au"}));

  // The apps columns in the order a new library has them.
  std::vector<std::string> columns;
  for (auto& row : lib.rows("SELECT name FROM pragma_table_info('apps')"))
    columns.push_back(*read_text(row, 0));
  EXPECT_EQ(columns, (std::vector<std::string>{"id",          "owner",      "prompt",         "prompt_norm",
                                               "title",       "html",       "provider",       "model",
                                               "created_at",  "updated_at", "last_used_at",   "use_count",
                                               "deleted_at",  "html2",      "title2",         "split",
                                               "layout",      "language",   "public",         "anon_readable",
                                               "category",    "citations",  "prompts_public", "design_system",
                                               "description", "completed"}));

  // Ordered by position, which counts from 1: "art" is eleventh here, and the reopening test below
  // finds it at 11.
  std::vector<std::string> categories;
  for (auto& row : lib.rows("SELECT id FROM categories ORDER BY position"))
    categories.push_back(*read_text(row, 0));
  EXPECT_EQ(categories,
            (std::vector<std::string>{"games", "stories", "tools", "work", "office", "music", "education",
                                      "development", "science", "exploration", "art", "other"}));

  auto folders = lib.rows("SELECT name, path FROM folders ORDER BY name");
  // Stops the test when the count is wrong, as the lines below index into the rows.
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(*read_text(folders[0], 0), "documents");
  EXPECT_EQ(*read_text(folders[0], 1), (home.path() / "Documents").string());
  EXPECT_EQ(*read_text(folders[1], 0), "pictures");
  EXPECT_EQ(lib.store().store_kind(), "sqlite");
  EXPECT_EQ(lib.store().store_location(), lib.file().string());
}

TEST(LibraryOpen, ReopeningSeedsNothingAgain) {
  doskel::testing::TempDir dir;
  // Neither folder exists yet, so opening the store has to create both.
  std::string path = (dir / "nested" / "deeper" / "library.sqlite").string();
  {
    auto store = SqliteStore::open(path);
    ASSERT_TRUE(store) << store.error().message;
    // At the closing brace the lock goes first and then the store, so the next open works on a
    // file that has been closed.
    auto db = (*store)->lock_connection();
    ASSERT_TRUE(execute_batch(db.db(), "DELETE FROM folders; DELETE FROM categories WHERE id = 'art';"));
  }
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store);
  auto db = (*store)->lock_connection();
  // The folders are seeded only for a new library, so those the user removed stay away. A missing
  // category, in contrast, is put back at its usual position.
  EXPECT_EQ(*query_int(db.db(), "SELECT count(*) FROM folders"), 0);
  EXPECT_EQ(*query_int(db.db(), "SELECT position FROM categories WHERE id = 'art'"), 11);
  EXPECT_EQ(*query_int(db.db(), "PRAGMA user_version"), kSchemaVersion);
}

TEST(LibraryOpen, InMemoryLibraryStaysInMemory) {
  auto store = SqliteStore::open(":memory:");
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ((*store)->store_location(), ":memory:");
  auto db = (*store)->lock_connection();
  // A database in memory has no file to keep a log beside, so SQLite reports "memory" here and not
  // "wal".
  auto mode = fetch_rows(db.db(), "PRAGMA journal_mode");
  EXPECT_EQ(*read_text((*mode)[0], 0), "memory");
}

TEST(LibraryOpen, NewerLibraryIsRefusedAndLeftAlone) {
  doskel::testing::TempDir dir;
  std::string path = (dir / "library.sqlite").string();
  {
    auto db = Connection::open(path);
    // One version above the current one is enough to be refused; the single table lets the test
    // see later whether anything was added.
    ASSERT_TRUE(execute_batch(*db, "CREATE TABLE apps(id INTEGER PRIMARY KEY); PRAGMA user_version = " +
                                       std::to_string(kSchemaVersion + 1) + ";"));
  }
  auto store = SqliteStore::open(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, "that database comes from a newer version of Doskel");
  auto db = Connection::open(path);
  EXPECT_EQ(*query_int(*db, "PRAGMA user_version"), kSchemaVersion + 1);
  EXPECT_EQ(*query_int(*db, "SELECT count(*) FROM sqlite_master"), 1);
  // "delete" is SQLite's default mode, and a switch to WAL would be stored in the file. Finding it
  // unchanged shows that the version is checked before the journal mode is set.
  EXPECT_EQ(*read_text((*fetch_rows(*db, "PRAGMA journal_mode"))[0], 0), "delete");
}

TEST(LibraryOpen, UnopenableFolderGivesTheFileSystemError) {
  doskel::testing::TempDir dir;
  // A regular file stands where a folder is needed, so opening fails whatever rights the test runs
  // with. The wording depends on the system, so the message only has to be there.
  std::filesystem::path blocker = dir / "file";
  { std::ofstream(blocker) << "x"; }
  auto store = SqliteStore::open((blocker / "library.sqlite").string());
  ASSERT_FALSE(store);
  EXPECT_FALSE(store.error().message.empty());
}

TEST(LibraryFunctions, OwnerNamesTheHandleHoldingTheLock) {
  TestLibrary lib;
  EXPECT_EQ(lib.text("SELECT owner()"), "");
  auto other = lib.store().for_owner("acct-7");
  {
    // While this handle holds the connection, owner() answers with its name. After the braces the
    // main handle asks again and must not see "acct-7" left behind.
    auto db = other->lock_connection();
    EXPECT_EQ(*read_text((*fetch_rows(db.db(), "SELECT owner()"))[0], 0), "acct-7");
  }
  EXPECT_EQ(lib.text("SELECT owner()"), "");
}

TEST(LibraryFunctions, UnicodeLowerUsesFullMappings) {
  TestLibrary lib;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ÀÉÎ", "àéî"},
      {"ÄÖÜ", "äöü"},
      {"İ", "i\xCC\x87"},  // dotted capital I lower-cases to two characters
      {"ß", "ß"},
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},  // final sigma at the end of each word
      {"Straße MIXED 123", "straße mixed 123"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lib.text("SELECT unicode_lower(?1)", {cell_text(c.in)}), c.out) << c.in;
  auto db = lib.store().lock_connection();
  // Other types have to give an error, where SQLite's own text functions would turn the number 5
  // into "5" or pass null through.
  for (CellValue bad : {cell_null(), cell_int(5), cell_real(1.5), cell_blob({1, 2})})
    EXPECT_FALSE(fetch_rows(db.db(), "SELECT unicode_lower(?1)", {bad})) << cell_debug(bad);
  // The cast makes a value of type text from the bytes 61 ff, and ff never occurs in UTF-8. The
  // type is right, so it is the content that has to be refused.
  EXPECT_FALSE(fetch_rows(db.db(), "SELECT unicode_lower(CAST(x'61ff' AS TEXT))"));
}

TEST(StoreInterface, OperationNamesInSlotOrder) {
  // The order matters as much as the names: adding one in the middle moves the slot of each
  // operation after it.
  const char* expected =
      "store_kind store_location export_library replace_library merge_library reseal_secrets allowed_hosts "
      "allow_host remove_host folders add_folder remove_folder vfile_add vfile_get vfile_data vfile_list "
      "vfile_update vfile_opened vfile_delete vfile_folder vfile_move vfolders vfolder_create vfolder_rename "
      "vfolder_move vfolder_delete meta_get meta_set meta_delete connector_values set_connector_values "
      "connector_enabled set_connector_enabled delete_all_connectors delete_connector plugin_approval "
      "set_plugin_approval connector_states log_prompt link_prompt insert_app set_prompt set_app_title "
      "set_app_completed app_completed update_app edit_app app_infos app_source version_row versions "
      "version_diff restore_version step_version touch get rank recent_prompts prompt_threads "
      "set_prompt_root "
      "delete_prompt find_by_html meta list_apps set_app_public app_public categories set_app_category "
      "set_app_design_system set_app_citations app_citations set_app_anon_readable app_anon_readable "
      "set_app_prompts_public app_prompts_public set_app_description app_description set_app_thumb app_thumb "
      "app_thumbs app_thumb_revs app_briefs apps_page app_revs apps_by_ids vfile_page set_windows "
      "delete_current restore_deleted deleted_items purge purge_all delete_app count_apps clear_apps "
      "secret_rows apply_reseal insert_turn stats add_page_with_request suggest_apps take_gone_apps";
  std::string joined;
  for (auto name : kStoreOperationNames) joined += (joined.empty() ? "" : " ") + std::string(name);
  EXPECT_EQ(joined, expected);
  // A slot is the place in the list counted from 0: "store_kind" has 0, "store_location" 1 and
  // "stats" 98. An unknown name gives no slot at all.
  EXPECT_EQ(store_operation_slot("stats"), 98u);
  EXPECT_EQ(store_operation_slot("get"), 55u);
  EXPECT_EQ(store_operation_slot("nope"), std::nullopt);
}

TEST(LibraryBasics, CountClearAndHostsSeeOnlyTheOwner) {
  TestLibrary lib;
  lib.add_app("mine");
  std::int64_t gone = lib.add_app("trashed");
  // A set deleted_at puts the app in the trash: the row stays, but count_apps leaves it out and
  // gives 1 for two rows.
  lib.exec("UPDATE apps SET deleted_at = 5 WHERE id = " + std::to_string(gone));
  lib.exec(
      "INSERT INTO allowed_hosts(owner, host, created_at) VALUES ('', 'b.example', 1), ('', 'a.example', 1),"
      " ('other', 'c.example', 1)");
  auto other = lib.store().for_owner("other");
  {
    auto db = other->lock_connection();
    // The insert runs under the other handle's lock, so owner() fills in 'other' and the app
    // belongs to that handle.
    ASSERT_TRUE(execute_batch(db.db(),
                              "INSERT INTO apps(owner, prompt, prompt_norm, title, html, created_at, "
                              "updated_at, last_used_at) VALUES (owner(), 'p', 'p', 't', 'h', 1, 1, 1)"));
  }
  EXPECT_EQ(lib.store().count_apps(), 1);
  EXPECT_EQ(other->count_apps(), 1);
  // Inserted as b and then a, but returned in order of name.
  EXPECT_EQ(lib.store().allowed_hosts(), (std::vector<std::string>{"a.example", "b.example"}));
  lib.store().remove_host("a.example");
  EXPECT_EQ(other->allowed_hosts(), (std::vector<std::string>{"c.example"}));
  ASSERT_TRUE(lib.store().clear_apps());
  // Plain SQL also sees trashed rows, so 0 shows that clearing removed the app in the trash along
  // with the other one.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps WHERE owner = ''"), 0);
  EXPECT_EQ(other->count_apps(), 1);
  // Clearing the apps leaves the allowed hosts alone; only a.example is missing, which was removed
  // above.
  EXPECT_EQ(lib.store().allowed_hosts(), (std::vector<std::string>{"b.example"}));
}

}  // namespace
}  // namespace doskel::store
