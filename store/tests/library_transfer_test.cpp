// Whole-library export, replacement and merge on real library files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "support/library_fixture.hpp"
#include "support/transfer_files.hpp"

namespace doskel::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestLibrary;
using namespace testing;

// Exercises moving a whole library between SQLite files: exporting it, replacing everything in it,
// and merging another file into it. Each test starts from throwaway TestLibrary databases, puts
// known rows into them or into a crafted file, runs the operations and reads the result back
// through SQL. Tests of refusals and failures take a dump of the library first and demand the same
// dump afterwards, and several merge tests also compare the picked file's bytes. Many finish by
// checking that the library's temporary folder is empty, after success as well as after failure.
TEST(LibraryTransfer, ExportThenReplacementRoundTrips) {
  TestLibrary from;
  from.exec(kFullLibrary);
  fs::path out = from.dir() / "export.sqlite";
  // The stream is a temporary, closed by the end of the statement. It leaves no database behind,
  // so the export succeeds only if it puts a new file in this place.
  std::ofstream(out) << "an older file in the way";

  ASSERT_TRUE(from.store().export_library(out.string()));
  EXPECT_EQ(from.store().export_library(from.dir().string()).error().message, "the destination is a folder");
  // rfind from position 0 matches only at the start of a name, so this looks for a leftover
  // temporary beginning with .export and passes over export.sqlite.
  for (const auto& entry : fs::directory_iterator(from.dir()))
    EXPECT_EQ(entry.path().filename().string().rfind(".export", 0), std::string::npos) << entry.path();

  TestLibrary into;
  // One app is live when the replacement runs, the other deleted but not yet taken from the gone
  // list; both numbers must come out of it afterwards.
  const auto theirs = into.add_app("Their own app");
  const auto gone_before = into.add_app("Gone, its space not cleared yet");
  ASSERT_TRUE(*into.store().delete_app(gone_before));
  auto replaced = into.store().replace_library(out.string());
  ASSERT_TRUE(replaced) << replaced.error().message;
  // The app replaced is gone for good: its page's storage space is to be
  // cleared, even where an app that came in carries its number.
  auto gone = *into.store().take_gone_apps();
  std::ranges::sort(gone);
  EXPECT_EQ(gone, (std::vector<std::int64_t>{theirs, gone_before}));
  // Everything comes along but the rights given on the other computer.
  from.exec(kWithheldRights);
  // The rights leave the source only after the export was written. Removed earlier, they would not
  // have been there to carry along, and this comparison would prove nothing about them.
  EXPECT_EQ(dump(into), dump(from));
  EXPECT_EQ(into.integer("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(into.integer("SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'clock'"), 1);
  EXPECT_TRUE(temp_folder_empty(into));
}

// Ann's view of a database shared with Bob exports only her part. The file must then stand alone
// as a single-owner library, with her rows under the empty owner.
TEST(LibraryTransfer, SharedOwnerExportTakesOnlyThatOwnersRows) {
  TestLibrary lib;
  // Ann's rows point into Bob's: her prompt 2 names app 2 and root 1, both his, and her turn names
  // his app 2 but her own prompt 2. After the export only that last reference is left.
  lib.exec(R"SQL(
    INSERT INTO apps(id, owner, prompt, prompt_norm, title, html, created_at, updated_at, last_used_at)
    VALUES (1, 'ann', 'p', 'p', 'Ann app', 'h', 1, 1, 1), (2, 'bob', 'q', 'q', 'Bob app', 'h', 1, 1, 1);
    INSERT INTO app_versions(app_id, version, kind, request, prompt, title, html, html_bytes, sha256,
      lines_added, lines_removed, created_at)
    VALUES (1, 1, 'created', 'p', 'p', 't', 'h', 1, '', 0, 0, 1), (2, 1, 'created', 'q', 'q', 't', 'h', 1, '', 0, 0, 1);
    INSERT INTO prompts(id, owner, text, app_id, created_at, root_id)
    VALUES (1, 'bob', 'q', 2, 1, NULL), (2, 'ann', 'p', 2, 1, 1);
    INSERT INTO turns(owner, prompt_id, app_id, source, fresh, outcome, started_at, duration_ms, wait_ms,
      lookup_ms, steps, tool_calls, renders, html_bytes, input_tokens, output_tokens, cache_read, cache_write)
    VALUES ('ann', 2, 2, 'model', 1, 'ok', 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0);
    INSERT INTO connectors(owner, id, updated_at) VALUES ('ann', 'mail', 1);
    INSERT INTO connector_values(owner, connector, key, value, secret) VALUES ('ann', 'mail', 'pw', 'sealed', 1);
  )SQL");
  auto ann = lib.store().for_owner("ann");
  fs::path out = lib.dir() / "ann.sqlite";
  auto exported = ann->export_library(out.string());
  ASSERT_TRUE(exported) << exported.error().message;

  TestLibrary check;
  ASSERT_TRUE(check.store().replace_library(out.string()));
  EXPECT_EQ(check.text("SELECT group_concat(title) FROM apps"), "Ann app");
  EXPECT_EQ(check.integer("SELECT count(*) FROM app_versions"), 1);
  EXPECT_EQ(check.integer("SELECT count(*) FROM apps WHERE owner <> ''"), 0);
  // References to rows that stayed behind are cleared.
  EXPECT_EQ(check.integer("SELECT count(*) FROM prompts WHERE app_id IS NULL AND root_id IS NULL"), 1);
  EXPECT_EQ(check.integer("SELECT count(*) FROM turns WHERE app_id IS NULL AND prompt_id = 2"), 1);
  EXPECT_EQ(check.text("SELECT value FROM connector_values WHERE owner = '' AND secret = 1"), "sealed");

  // A failed export leaves the file that was there whole, and no temporary.
  std::string before = file_bytes(out);
  lib.exec("ALTER TABLE apps ADD COLUMN unknown_to_the_schema TEXT");
  EXPECT_FALSE(ann->export_library(out.string()));
  EXPECT_EQ(file_bytes(out), before);
  for (const auto& entry : fs::directory_iterator(lib.dir()))
    EXPECT_EQ(entry.path().filename().string().rfind(".ann", 0), std::string::npos) << entry.path();

  // Replacement changes the contents of the whole database, so through one owner's view it would
  // take Bob's rows too.
  EXPECT_EQ(ann->replace_library(out.string()).error().message,
            "a library in a shared database cannot be replaced; merge into it instead");
}

TEST(LibraryTransfer, FilesThatAreNotLibrariesAreRefusedAndChangeNothing) {
  // The two texts are separate because the operations can answer differently: a missing file is
  // "not a database file" to the replacement, "No such file or directory" to the merge.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string replace_text;
    std::string merge_text;
  };
  const std::string not_library = "that is not a Doskel database";
  const std::string newer = "that database comes from a newer version of Doskel";
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "that is not a database file", "No such file or directory"},
      {"text", [](const fs::path& p) { std::ofstream(p) << std::string(2000, 'x'); },
       "that is not a database file", "that is not a database file"},
      {"no apps table",
       [](const fs::path& p) {
         // Version 5 is below the current one, so the missing apps table is the reason for
         // refusing this file, not its version.
         auto db = Connection::open(p.string());
         run(*db, "CREATE TABLE notes(x); PRAGMA user_version = 5;");
       },
       not_library, not_library},
      {"view named like a table",
       [](const fs::path& p) {
         // vfile_data refers to vfiles and goes first. The view then answers to the table's name,
         // so checking names alone would let it pass.
         craft_library(p, "DROP TABLE vfile_data; DROP TABLE vfiles; CREATE VIEW vfiles AS SELECT 1 AS id;");
       },
       not_library, not_library},
      {"unknown trigger",
       [](const fs::path& p) {
         // A trigger travels inside the file and runs for whoever writes to it: taken in, this one
         // would empty meta at the next new app.
         craft_library(p, "CREATE TRIGGER spy AFTER INSERT ON apps BEGIN DELETE FROM meta; END;");
       },
       not_library, not_library},
      {"own trigger name, other body",
       [](const fs::path& p) {
         // The schema has a trigger of this name, so the check must compare its body too.
         craft_library(p,
                       "DROP TRIGGER apps_ai; CREATE TRIGGER apps_ai AFTER INSERT ON apps BEGIN DELETE FROM "
                       "meta; END;");
       },
       not_library, not_library},
      {"unknown table", [](const fs::path& p) { craft_library(p, "CREATE TABLE extra(x);"); }, not_library,
       not_library},
      {"newer version",
       [](const fs::path& p) {
         craft_library(p, "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1) + ";");
       },
       newer, newer},
  };
  for (const auto& c : cases) {
    TestLibrary lib;
    lib.exec(kFullLibrary);
    std::string before = dump(lib);
    fs::path picked = lib.dir() / "picked.sqlite";
    c.make(picked);
    auto replaced = lib.store().replace_library(picked.string());
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.error().message, c.replace_text) << c.name;
    auto merged = lib.store().merge_library(picked.string());
    ASSERT_FALSE(merged) << c.name;
    EXPECT_EQ(merged.error().message, c.merge_text) << c.name;
    EXPECT_EQ(dump(lib), before) << c.name;
    EXPECT_TRUE(temp_folder_empty(lib)) << c.name;
  }
}

TEST(LibraryTransfer, ReplacementTakesAFileOfAnotherPageSize) {
  TestLibrary lib;
  std::int64_t page_size = lib.integer("PRAGMA page_size");
  fs::path picked = lib.dir() / "picked.sqlite";
  // Picks a size that must differ: a library with 4096-byte pages gets a file with 8192, and one
  // that already has 8192 gets 16384.
  craft_library(picked, kFullLibrary, page_size == 8192 ? 16384 : 8192);
  auto replaced = lib.store().replace_library(picked.string());
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps"), 2);
  EXPECT_EQ(lib.integer("PRAGMA page_size"), page_size);
  EXPECT_TRUE(temp_folder_empty(lib));
}

// Covers an error that comes only while the picked contents are being upgraded. The library must
// then hold its old rows, not half of the new ones.
TEST(LibraryTransfer, ReplacementThatCannotBeUpgradedPutsTheOldLibraryBack) {
  TestLibrary lib;
  lib.exec(kFullLibrary);
  std::string before = dump(lib);
  fs::path picked = lib.dir() / "picked.sqlite";
  // An old file whose thumbnail the upgrade cannot read.
  craft_library(
      picked,
      "INSERT INTO apps(id, prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) "
      "VALUES (7, 'x', 'x', 'X', 'h', 1, 1, 1);"
      "INSERT INTO app_thumbs(app_id, data, rev) VALUES (7, X'00', NULL);"
      "PRAGMA user_version = 23;");
  // At version 23 the step that fills app_thumbs.rev has yet to run, and it meets a blob where it
  // needs text.
  auto replaced = lib.store().replace_library(picked.string());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(dump(lib), before);
  EXPECT_EQ(lib.integer("PRAGMA user_version"), kSchemaVersion);
  EXPECT_TRUE(temp_folder_empty(lib));
}

TEST(LibraryTransfer, BusyLibraryIsRetriedForALimitedTime) {
  TestLibrary lib;
  lib.exec(kFullLibrary);
  std::string before = dump(lib);
  fs::path picked = lib.dir() / "picked.sqlite";
  craft_library(picked, "INSERT INTO meta(owner, key, value) VALUES ('', 'from', 'picked');");

  auto other = Connection::open(lib.file().string());
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write, and the open
  // transaction holds it until the ROLLBACK below.
  run(*other, "BEGIN IMMEDIATE; INSERT INTO meta(owner, key, value) VALUES ('x', 'k', 'v');");
  auto started = std::chrono::steady_clock::now();
  auto replaced = replace_library_file(lib.store(), picked.string(), 300ms);
  // Only a lower bound is checked: returning sooner would mean giving up before the limit, while a
  // slow machine may well take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "database is locked");
  // Rolling back drops the uncommitted row of owner x, so the dump can equal the earlier one, and
  // it frees the lock for the second attempt.
  run(*other, "ROLLBACK");
  EXPECT_EQ(dump(lib), before);

  ASSERT_TRUE(replace_library_file(lib.store(), picked.string(), 300ms));
  EXPECT_EQ(lib.text("SELECT value FROM meta WHERE key = 'from'"), "picked");
  EXPECT_TRUE(temp_folder_empty(lib));
}

// Merges one file twice into an empty library. The first pass must bring the rows with their links
// intact, the second must recognise them and add nothing.
TEST(LibraryTransfer, MergeAddsTheFileOnceWithEveryAppAttribute) {
  TestLibrary lib;
  fs::path file = lib.dir() / "other.sqlite";
  craft_library(file, kFullLibrary);
  std::string original = file_bytes(file);

  auto first = lib.store().merge_library(file.string());
  ASSERT_TRUE(first) << first.error().message;
  // The report is compared as text with its keys in alphabetical order, so a new count must be put
  // in its place in this string.
  EXPECT_EQ(first->dump(), R"({"apps":2,"connectors":1,"connectors_skipped":false,"files":2,"prompts":2,)"
                           R"("turns":1,"versions":3})");
  // The app is looked up by title because a merge may give it another number. The subqueries
  // follow the number it has here, which shows that thumbnail, versions and window were attached
  // to the new row.
  auto clock = lib.rows(
      "SELECT category, description, design_system, citations, completed, layout, language, use_count, "
      "(SELECT data FROM app_thumbs WHERE app_id = apps.id), "
      "(SELECT count(*) FROM app_versions WHERE app_id = apps.id), "
      "(SELECT title FROM app_windows WHERE app_id = apps.id) FROM apps WHERE title = 'Clock'");
  ASSERT_EQ(clock.size(), 1u);
  EXPECT_EQ(clock[0],
            (StoreRow{cell_text("tools"), cell_text("tells the time"), cell_text("paper"), cell_text("[1]"),
                      cell_int(1), cell_text("[60,40]"), cell_text("en"), cell_int(3),
                      cell_text("data:image/png;base64,AAAA"), cell_int(2), cell_text("Side")}));
  // The joins find a row only if the follow-up still points to its root and its app; counting
  // prompts alone would not notice crossed references.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM prompts p JOIN prompts r ON r.id = p.root_id "
                        "JOIN apps a ON a.id = p.app_id WHERE p.text = 'make it red' AND r.text = 'a clock' "
                        "AND a.title = 'Clock'"),
            1);
  EXPECT_EQ(lib.text("SELECT tools_called FROM turns"), "[\"render\"]");
  EXPECT_EQ(lib.rows("SELECT d.data FROM vfiles f JOIN vfile_data d ON d.file_id = f.id "
                     "JOIN vfolders t ON t.id = f.folder_id JOIN vfolders p ON p.id = t.parent_id "
                     "WHERE f.name = 'a.png' AND t.name = 'Trips' AND p.name = 'Photos'")[0][0],
            cell_blob({1, 2, 3}));
  EXPECT_EQ(lib.text("SELECT value FROM connector_values WHERE key = 'password' AND secret = 1"),
            "sealed:xyz");
  EXPECT_EQ(lib.text("SELECT value FROM meta WHERE key = 'vault_salt'"), "salt");
  // Rights given on the other computer stay there; so do its other meta values.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM connector_plugins"), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM allowed_hosts"), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM folders WHERE name = 'projects'"), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM meta WHERE key = 'theme'"), 0);

  std::string after_first = dump(lib);
  // Connectors count as skipped this time because the library now has some, brought in by the
  // first pass.
  auto second = lib.store().merge_library(file.string());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->dump(), R"({"apps":0,"connectors":0,"connectors_skipped":true,"files":0,"prompts":0,)"
                            R"("turns":0,"versions":0})");
  EXPECT_EQ(dump(lib), after_first);
  EXPECT_EQ(file_bytes(file), original);
  EXPECT_TRUE(temp_folder_empty(lib));
}

// The merged apps reach both search indexes, the indexes stay whole, and
// the apps added after the merge are indexed as before.
TEST(LibraryTransfer, MergedAppsAreFoundByBothSearchIndexes) {
  TestLibrary lib;
  lib.add_app("My timer", "a timer");
  fs::path file = lib.dir() / "other.sqlite";
  craft_library(file, kFullLibrary);
  auto merged = lib.store().merge_library(file.string());
  ASSERT_TRUE(merged) << merged.error().message;
  lib.add_app("Later metronome", "a metronome");
  // With rank 1, FTS5 compares the index with the apps table it takes its text from, not just the
  // index with itself. The command fails with an error if they disagree.
  for (const char* integrity : {"INSERT INTO apps_fts(apps_fts, rank) VALUES ('integrity-check', 1)",
                                "INSERT INTO apps_trgm(apps_trgm, rank) VALUES ('integrity-check', 1)"})
    lib.exec(integrity);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'clock'"), 1);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps_trgm WHERE apps_trgm MATCH 'loc'"), 1);
  // Longer pieces are asked for as separate trigrams joined by AND: metronome contains both met
  // and ron, and timer both tim and mer.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps_trgm WHERE apps_trgm MATCH '\"met\" AND \"ron\"'"), 1);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps_trgm WHERE apps_trgm MATCH '\"tim\" AND \"mer\"'"), 1);
  // New apps reach the indexes through these two triggers; if a merge left either missing, apps
  // added later would not be found there.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                        "('apps_ai', 'apps_trgm_ai')"),
            2);
}

TEST(LibraryTransfer, MergeRecognisesEqualAppsAndFoldersOfAnyCase) {
  TestLibrary lib;
  std::int64_t own = lib.add_app("My clock", "a clock", "<p>clock</p>", 100);
  // One connector here is enough to keep out the file's connectors and their values, as the counts
  // below show.
  lib.exec(R"SQL(
    INSERT INTO vfolders(owner, parent_id, name, created_at, updated_at) VALUES ('', NULL, 'photos', 5, 5);
    INSERT INTO connectors(owner, id, updated_at) VALUES ('', 'calendar', 5);
  )SQL");
  fs::path file = lib.dir() / "other.sqlite";
  // Folder 9 names parent 99, which does not exist; with foreign keys enforced SQLite would refuse
  // the row. lost.txt lies in that folder.
  craft_library(file, std::string(kFullLibrary) + R"SQL(
    PRAGMA foreign_keys = OFF;
    INSERT INTO vfolders(id, owner, parent_id, name, created_at, updated_at) VALUES (9, '', 99, 'Lost', 1, 1);
    INSERT INTO vfiles(id, owner, name, folder_id, mime, size, sha256, created_at, updated_at)
    VALUES (3, '', 'lost.txt', 9, 'text/plain', 1, 'h3', 1, 1);
    INSERT INTO vfile_data(file_id, data) VALUES (3, X'21');
  )SQL");

  auto merged = lib.store().merge_library(file.string());
  ASSERT_TRUE(merged) << merged.error().message;
  // One of the two apps is matched, so one is added. The matched app's two versions stay out,
  // leaving one of three. The files are the usual two and lost.txt.
  EXPECT_EQ(merged->dump(), R"({"apps":1,"connectors":0,"connectors_skipped":true,"files":3,"prompts":2,)"
                            R"("turns":1,"versions":1})");
  // The equal app is the library's own: its versions stay out, its requests
  // and turns point at the library's app.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps WHERE title = 'Clock'"), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_versions WHERE app_id = ?1", {cell_int(own)}), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM prompts WHERE app_id = ?1", {cell_int(own)}), 2);
  EXPECT_EQ(lib.integer("SELECT app_id FROM turns"), own);
  // "Photos" is the library's "photos"; a folder whose parent is missing is
  // dropped and its file lands at the root.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfolders WHERE parent_id IS NULL"), 1);
  EXPECT_EQ(lib.text("SELECT p.name FROM vfiles f JOIN vfolders t ON t.id = f.folder_id "
                     "JOIN vfolders p ON p.id = t.parent_id WHERE f.name = 'a.png'"),
            "photos");
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfiles WHERE name = 'lost.txt' AND folder_id IS NULL"), 1);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfolders WHERE name = 'Lost'"), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM connector_values"), 0);
}

TEST(LibraryTransfer, MergeMigratesAnOlderFileOnTheCopyOnly) {
  TestLibrary lib;
  fs::path file = lib.dir() / "old.sqlite";
  // A refinement recorded before request chains were kept whole.
  craft_library(file, R"SQL(
    INSERT INTO apps(id, prompt, prompt_norm, title, html, provider, created_at, updated_at, last_used_at)
    VALUES (1, 'a clock', 'a clock', 'Clock', 'h1', 'anthropic', 1, 1, 1),
           (2, 'make it blue', 'make it blue', 'Blue clock', 'h2', 'anthropic', 2, 2, 2);
    INSERT INTO prompts(id, text, app_id, created_at, root_id)
    VALUES (1, 'a clock', 1, 1, NULL), (2, 'make it blue', 2, 2, 1);
    PRAGMA user_version = 24;
  )SQL");
  // The file says version 24, so its data has to be upgraded before it can be merged; the bytes
  // kept here show whether that touched the file itself.
  std::string original = file_bytes(file);
  auto merged = lib.store().merge_library(file.string());
  ASSERT_TRUE(merged) << merged.error().message;
  // The three bytes are the arrow, in UTF-8, that joins a request chain: the root's text from
  // prompt 1, then the follow-up. In the file the app held only the follow-up.
  EXPECT_EQ(lib.text("SELECT prompt FROM apps WHERE title = 'Blue clock'"),
            "a clock \xE2\x86\x92 make it blue");
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'blue'"), 1);
  EXPECT_EQ(file_bytes(file), original);
  EXPECT_TRUE(temp_folder_empty(lib));
}

TEST(LibraryTransfer, MergeTimeLimitsAnswerTheirTextsAndChangeNothing) {
  TestLibrary lib;
  lib.add_app("Mine");
  std::string before = dump(lib);
  fs::path file = lib.dir() / "other.sqlite";
  craft_library(file, kFullLibrary);
  std::string original = file_bytes(file);

  // With no time for the first limit and plenty for the second, only reading the file can run out.
  auto slow = merge_library_copy(lib.store(), file.string(), 0ns, 120s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "that file takes too long to read");
  // The limits change places: reading has ample time and the merge itself none, so whatever it
  // began has to be undone.
  auto big = merge_library_copy(lib.store(), file.string(), 300s, 0ns);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "that file is too much to merge at once");

  EXPECT_EQ(dump(lib), before);
  EXPECT_EQ(file_bytes(file), original);
  EXPECT_TRUE(temp_folder_empty(lib));
  // The library connection is usable and holds no attached file afterwards.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM pragma_database_list WHERE name = 'import'"), 0);
}

TEST(LibraryTransfer, KeptCountsOfAPickedFileAreRecountedAfterReplaceAndMerge) {
  TestLibrary from;
  from.add_app("One", "the first request");
  from.add_app("Two", "the second request");
  fs::path out = from.dir() / "export.sqlite";
  ASSERT_TRUE(from.store().export_library(out.string()));
  {
    auto db = Connection::open(out.string());
    ASSERT_TRUE(db);
    // Makes the file's kept counts wrong: 40 live apps where there are two, and 3 for an owner who
    // has none. Taken over as they stand, they would show in the totals below.
    ASSERT_TRUE(execute_batch(
        *db, "UPDATE app_live_counts SET live = 40; INSERT INTO app_live_counts VALUES ('x', 3);"));
  }
  TestLibrary replaced;
  ASSERT_TRUE(replaced.store().replace_library(out.string()));
  EXPECT_EQ(replaced.store().apps_page(AppsQuery{})->all, 2u);
  EXPECT_EQ(replaced.integer("SELECT count(*) FROM app_live_counts WHERE owner = 'x'"), 0);

  TestLibrary merged;
  merged.add_app("Mine", "my own request");
  ASSERT_TRUE(merged.store().merge_library(out.string()));
  EXPECT_EQ(merged.store().apps_page(AppsQuery{})->all, 3u);
  AppsQuery found;
  found.q = "two";
  EXPECT_EQ(merged.store().apps_page(found)->total, 1u);
}

// A file cut or overwritten on its way here, or whose pages no longer are
// the versions they were saved as, is refused as Import refuses it, and the
// library keeps nothing of it.
TEST(LibraryTransfer, MergeRefusesADamagedFileOrAPageThatIsNotItsVersion) {
  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Damage damages[] = {
      {"4 KiB overwritten",
       [](const fs::path& p) {
         craft_library(p, kFullLibrary);
         std::int64_t root = 0, page = 0;
         {
           auto db = Connection::open(p.string());
           root = *query_int(*db, "SELECT rootpage FROM sqlite_master WHERE name = 'app_versions'");
           page = *query_int(*db, "PRAGMA page_size");
         }
         // Opening for both reading and writing keeps the rest of the file; output alone would
         // truncate it.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // SQLite numbers pages from 1, so page 5 of a file with 4096-byte pages starts at byte
         // 16384.
         f.seekp((root - 1) * page);
         // The garbage covers the page's B-tree header, whose first byte must be one of SQLite's
         // page types; the letter A is none of them.
         std::string garbage(4096, 'A');
         f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
      {"page changed under its hash",
       [](const fs::path& p) {
         // Only html is changed, so the version's stored sha256 no longer fits it. The database
         // stays sound as SQLite sees it, and only a check of the page against its row can notice.
         craft_library(
             p, std::string(kFullLibrary) +
                    "UPDATE app_versions SET html = '<p>garbage</p>' WHERE app_id = 1 AND version = 2;");
       }},
      {"size that is not the page's",
       [](const fs::path& p) {
         craft_library(
             p, std::string(kFullLibrary) + "UPDATE app_versions SET html_bytes = 4096 WHERE app_id = 2;");
       }},
  };
  for (const auto& d : damages) {
    TestLibrary lib;
    lib.add_app("Mine");
    std::string kept = dump(lib);
    fs::path file = lib.dir() / "damaged.sqlite";
    d.make(file);
    auto merged = lib.store().merge_library(file.string());
    ASSERT_FALSE(merged) << d.name;
    EXPECT_EQ(merged.error().message, "that is not a Doskel database") << d.name;
    EXPECT_EQ(dump(lib), kept) << d.name;
    EXPECT_TRUE(temp_folder_empty(lib)) << d.name;
  }
}

// The apps of a replacing file take their numbers with them, but a new app
// never gets a number the library gave before, whose page's storage space
// may still hold that app's data.
TEST(LibraryTransfer, ReplacementKeepsTheNumbersTheLibraryHasGiven) {
  TestLibrary lib;
  for (const char* title : {"A", "B", "C"}) lib.add_app(title);
  fs::path file = lib.dir() / "other.sqlite";
  craft_library(file, kFullLibrary);
  ASSERT_TRUE(lib.store().replace_library(file.string()));
  // A, B and C had numbers 1 to 3, and the file's apps are 1 and 2. Giving out the highest number
  // present plus one would yield 3 again, which was C's.
  auto added = lib.store().insert_app("n", "New", "<p>n</p>", "p", "m", "");
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_GT(*added, 3);
}

}  // namespace
}  // namespace doskel::store
