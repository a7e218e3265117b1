#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/error.hpp"
#include "base/text/case.hpp"
#include "store/files/file_rules.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/watchdog.hpp"
#include "store/store/prompt_text.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

TEST(RowReading, ReadersAndTheirTexts) {
  StoreRow row = {cell_int(42), cell_text("12"),     cell_null(),    cell_real(0.5), cell_blob({1, 2}),
                  cell_int(-1), cell_text("a\"b\n"), cell_real(1.0), cell_real(1e21)};
  EXPECT_EQ(read_int(row, 0), 42);
  EXPECT_EQ(read_int(StoreRow{cell_int(1), cell_int(2), cell_int(3)}, 3).error().message, "no column 3");
  EXPECT_EQ(read_int(row, 1).error().message, "column 1: expected an integer, found Text(\"12\")");
  EXPECT_EQ(read_opt_text(row, 2).value(), std::nullopt);
  EXPECT_EQ(read_opt_text(
                StoreRow(8, cell_null()) = {cell_null(), cell_null(), cell_null(), cell_null(), cell_null(),
                                            cell_null(), cell_null(), cell_null(), cell_int(5)},
                8)
                .error()
                .message,
            "column 8: expected text, found Int(5)");
  EXPECT_EQ(read_flag(row, 5), true);
  EXPECT_EQ(read_flag(row, 3).error().message, "column 3: expected an integer, found Real(0.5)");
  EXPECT_EQ(read_text(row, 4).error().message, "column 4: expected text, found Blob([1, 2])");
  EXPECT_EQ(read_opt_int(row, 2).value(), std::nullopt);
  EXPECT_EQ(read_text(row, 2).error().message, "column 2: expected text, found Null");
  EXPECT_EQ(cell_debug(row[6]), "Text(\"a\\\"b\\n\")");
  EXPECT_EQ(cell_debug(row[7]), "Real(1.0)");
  EXPECT_EQ(cell_debug(row[8]), "Real(1e21)");
}

TEST(RowReading, StatementsAndTheirFailures) {
  TestLibrary lib;
  auto db = lib.store().lock_connection();
  auto rows = fetch_rows(db.db(), "SELECT CAST(x'61ff' AS TEXT), x'0102', NULL, 1.5, ?1", {cell_int(7)});
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0][0], cell_text("a\xEF\xBF\xBD"));
  EXPECT_EQ((*rows)[0][1], cell_blob({1, 2}));
  EXPECT_EQ((*rows)[0][2], cell_null());
  EXPECT_EQ((*rows)[0][3], cell_real(1.5));
  EXPECT_EQ((*rows)[0][4], cell_int(7));
  EXPECT_FALSE(fetch_rows(db.db(), "SELECT ?1, ?2", {cell_int(1)}));
  EXPECT_EQ(fetch_rows(db.db(), "SELECT * FROM missing_table").error().message,
            "no such table: missing_table");
  EXPECT_FALSE(execute_sql(db.db(), "SELECT 1"));
  EXPECT_EQ(query_int(db.db(), "SELECT 1 WHERE 0").error(), Error::no_rows());
  EXPECT_EQ(Error::no_rows().message, "no rows");
  auto id = insert_sql(db.db(), "INSERT INTO meta(owner, key, value) VALUES ('', 'k', 'v')");
  EXPECT_TRUE(id);
}

TEST(RowReading, InvalidUtf8ReadsAsReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82x", r + "x"},                                        // a cut sequence is one character
      {"\xED\xA0\x80", r + r + r},                                   // a surrogate
      {"\xC0\xAF", r + r},                                           // an overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},                           // past U+10FFFF
      {std::string("x\0y\xF0\x9F", 5), std::string("x\0y", 3) + r},  // a cut end
  };
  TestLibrary lib;
  auto db = lib.store().lock_connection();
  for (const auto& [stored, read] : cases) {
    EXPECT_EQ(text_as_read(stored), read);
    EXPECT_EQ(fetch_rows(db.db(), "SELECT ?1", {cell_text(stored)})->front().front(), cell_text(read));
  }
}

TEST(RowReading, TransactionRollsBackUnlessCommitted) {
  TestLibrary lib;
  {
    auto db = lib.store().lock_connection();
    auto tx = TransactionGuard::begin(db.db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(execute_sql(db.db(), "INSERT INTO meta(owner, key, value) VALUES ('', 'a', '1')"));
    EXPECT_FALSE(execute_sql(db.db(), "INSERT INTO meta(owner, key, value) VALUES ('', 'a', '2')"));
  }
  EXPECT_EQ(lib.integer("SELECT count(*) FROM meta WHERE key = 'a'"), 0);
  {
    auto db = lib.store().lock_connection();
    auto tx = TransactionGuard::begin(db.db());
    ASSERT_TRUE(execute_sql(db.db(), "INSERT INTO meta(owner, key, value) VALUES ('', 'b', '1')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(lib.integer("SELECT count(*) FROM meta WHERE key = 'b'"), 1);
}

TEST(RecordMapping, StoredFilesAndFolders) {
  TestLibrary lib;
  lib.exec(
      "INSERT INTO vfiles(id, owner, name, mime, size, sha256, description, tags, source, created_at, "
      "updated_at) "
      "VALUES (1, '', 'notes.TXT', 'text/plain', 3, 'ab', '', 'a,,b,', 'drop', 5, 6);"
      "INSERT INTO vfolders(id, owner, name, created_at, updated_at) VALUES (3, '', 'Docs', 1, 2);");
  auto db = lib.store().lock_connection();
  std::string select = "SELECT " + std::string(kVFileColumns) + " FROM vfiles WHERE id = ?1";
  auto file = query_vfile(db.db(), select, {cell_int(1)});
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->kind, "text");
  EXPECT_EQ(file->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(file->folder_id);
  EXPECT_FALSE(file->last_opened_at);
  EXPECT_EQ(query_vfile(db.db(), select, {cell_int(2)}).error(), Error::no_rows());
  auto folders = fetch_rows(db.db(), "SELECT id, parent_id, name, created_at, updated_at FROM vfolders");
  EXPECT_EQ(vfolder_from_row((*folders)[0]), (VFolder{3, std::nullopt, "Docs", 1, 2}));

  // A mistyped column fails the whole list with the first error.
  ASSERT_TRUE(execute_sql(db.db(), "UPDATE vfiles SET size = 'big'"));
  EXPECT_EQ(
      query_vfiles(db.db(), "SELECT " + std::string(kVFileColumns) + " FROM vfiles", {}).error().message,
      "column 3: expected an integer, found Text(\"big\")");
}

TEST(RecordMapping, AppSummariesAndSingleAnswers) {
  TestLibrary lib;
  std::int64_t shared = lib.add_app("Shared", "a \xE2\x86\x92 b");
  std::int64_t own = lib.add_app("Own");
  lib.exec("UPDATE apps SET provider = 'shared', language = 'de' WHERE id = " + std::to_string(shared) +
           "; UPDATE apps SET provider = NULL WHERE id = " + std::to_string(own));
  lib.add_version(own, 1, "created", "Own", "<p>app</p>");
  std::int64_t second = lib.add_version(own, 2, "refined", "Own", "<p>two</p>");
  auto db = lib.store().lock_connection();
  auto apps = query_app_summaries(db.db(),
                                  "SELECT id, title, substr(prompt, 1, instr(prompt || ' \xE2\x86\x92 ', ' "
                                  "\xE2\x86\x92 ') - 1), use_count, "
                                  "created_at, last_used_at, language, public, provider = 'shared', "
                                  "category, design_system, completed FROM "
                                  "apps ORDER BY id",
                                  {});
  ASSERT_TRUE(apps) << apps.error().message;
  EXPECT_EQ((*apps)[0].prompt, "a");
  EXPECT_TRUE((*apps)[0].downloaded);
  EXPECT_EQ((*apps)[0].language, "de");
  EXPECT_FALSE((*apps)[1].downloaded);

  EXPECT_EQ(app_title(db.db(), own), "Own");
  EXPECT_EQ(app_title(db.db(), 999).error(), Error::no_rows());
  auto latest = latest_live_version(db.db(), own);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->id, second);
  EXPECT_EQ(latest->version, 2);
  EXPECT_TRUE(version_is_current(db.db(), own, 1));
  EXPECT_EQ(version_is_current(db.db(), own, 2).error(), Error::no_rows());
  ASSERT_TRUE(execute_sql(db.db(), "UPDATE app_versions SET deleted_at = 1"));
  EXPECT_EQ(latest_live_version(db.db(), own).error(), Error::no_rows());
}

TEST(RowHelpers, KindsExtensionsTagsAndHashes) {
  struct Kind {
    const char* mime;
    const char* name;
    const char* kind;
  } kinds[] = {{"image/png", "x.pdf", "image"},
               {"IMAGE/PNG", "x.png", "other"},
               {"", "a.tar.gz", "archive"},
               {"application/octet-stream", ".toml", "other"},
               {"application/pdf", "report.pdf", "document"},
               {"application/json", "data.json", "text"},
               {"application/octet-stream", "movie.MP4", "other"},
               {"audio", "x", "audio"}};
  for (const auto& k : kinds) EXPECT_EQ(vfile_kind(k.mime, k.name), k.kind) << k.mime << " " << k.name;
  EXPECT_EQ(file_extension_lower("Archive.TAR.GZ"), "gz");
  EXPECT_EQ(file_extension_lower("dir.d/file"), "");
  EXPECT_EQ(file_extension_lower("name."), "");
  EXPECT_EQ(file_extension_lower(".."), "");
  EXPECT_EQ(file_extension_lower("BILD.ÄÖÜ"), "äöü");
  EXPECT_EQ(split_tags(",,,"), std::vector<std::string>{});
  EXPECT_EQ(split_tags("a, b"), (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(content_hash_hex(""), "cbf29ce484222325");
  EXPECT_EQ(content_hash_hex("a"), "af63dc4c8601ec8c");
}

TEST(RowHelpers, RecentThreadsKeepTwelveHours) {
  std::vector<OpenThread> threads = {{false, 0, 1, 56800}, {true, 7, 2, 56799}, {false, 0, 3, 200000}};
  keep_recent_threads(threads, 100000);
  EXPECT_EQ(threads, (std::vector<OpenThread>{{false, 0, 1, 56800}, {false, 0, 3, 200000}}));
}

TEST(TextCase, NormalizedRequests) {
  EXPECT_EQ(normalize_prompt("  Make   a CLOCK!! "), "make a clock");
  EXPECT_EQ(normalize_prompt("¿Qué hora es?"), "qué hora es");
  EXPECT_EQ(normalize_prompt("?!… ✨"), "");
  EXPECT_EQ(normalize_prompt("ΟΔΟΣ\tΔΥΟ"), "οδος δυο");
  EXPECT_EQ(unicode_lower("\xFF"), std::nullopt);
}

TEST(QueryWatchdog, InterruptsOnlyAfterTheLimit) {
  TestLibrary lib;
  const char* slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) SELECT count(*) "
      "FROM c";
  auto db = lib.store().lock_connection();
  auto handle = db.db().interrupt_handle();
  {
    // SQLite drops an interrupt that comes before the statement runs, so the
    // limit leaves the slow query time to start.
    auto sender = start_query_watchdog(std::chrono::milliseconds(200), handle);
    auto start = std::chrono::steady_clock::now();
    auto rows = fetch_rows(db.db(), slow);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "interrupted");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    // Dropped before the limit: nothing is interrupted afterwards.
    auto sender = start_query_watchdog(std::chrono::milliseconds(50), handle);
    sender.send();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_TRUE(fetch_rows(db.db(), "SELECT count(*) FROM apps"));
  }
  {
    // A watch without a representable deadline waits for its channel only.
    auto sender = start_query_watchdog(std::chrono::nanoseconds::max(), handle);
    EXPECT_TRUE(fetch_rows(db.db(), "SELECT 1"));
  }
}

}  // namespace
}  // namespace doskel::store
