// Libraries written by older versions of the program, rebuilt here from
// their table shapes, are brought to the current schema without losing rows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <map>
#include <set>
#include <string>

#include "store/sqlite/library_shape.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::store {
namespace {

// The tables as an old library at `version` had them.
std::string old_schema(int version) {
  // From version 15 on, these tables have the owner in their primary key. ALTER TABLE cannot
  // change a primary key, so they are made with or without it here, while other tables get the
  // column by add(15) below. Version 14 has PRIMARY KEY (host), version 15 PRIMARY KEY (owner,
  // host).
  bool owned = version >= 15;
  // Ends in a comma and a space so that it fits before a table's first column; empty, it leaves
  // the statement valid.
  std::string o = owned ? "owner TEXT NOT NULL DEFAULT '', " : "";
  // The search index keeps no copy of the text: content='apps' makes it read the apps table, so
  // its triggers must hand it the old values with the 'delete' command before adding the new ones.
  // They exist before any row is inserted, so the rows of old_rows are indexed as they arrive.
  std::string sql =
      "CREATE TABLE categories (id TEXT PRIMARY KEY, position INTEGER NOT NULL);"
      "CREATE TABLE apps (id INTEGER PRIMARY KEY, prompt TEXT NOT NULL, prompt_norm TEXT NOT NULL, title "
      "TEXT NOT "
      "NULL, html TEXT NOT NULL, provider TEXT, model TEXT, created_at INTEGER NOT NULL, updated_at INTEGER "
      "NOT "
      "NULL, last_used_at INTEGER NOT NULL, use_count INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE prompts (id INTEGER PRIMARY KEY, text TEXT NOT NULL, app_id INTEGER REFERENCES apps(id) "
      "ON "
      "DELETE SET NULL, from_cache INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);"
      "CREATE TABLE app_versions (id INTEGER PRIMARY KEY, app_id INTEGER NOT NULL REFERENCES apps(id) ON "
      "DELETE "
      "CASCADE, version INTEGER NOT NULL, kind TEXT NOT NULL, request TEXT NOT NULL, prompt TEXT NOT NULL, "
      "title "
      "TEXT NOT NULL, html TEXT NOT NULL, html_bytes INTEGER NOT NULL, sha256 TEXT NOT NULL, lines_added "
      "INTEGER "
      "NOT NULL, lines_removed INTEGER NOT NULL, provider TEXT, model TEXT, restored_from INTEGER, "
      "created_at "
      "INTEGER NOT NULL, UNIQUE (app_id, version));"
      "CREATE TABLE app_windows (app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE, idx INTEGER "
      "NOT "
      "NULL, title TEXT NOT NULL, html TEXT NOT NULL, PRIMARY KEY (app_id, idx));"
      "CREATE TABLE app_thumbs (app_id INTEGER PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE, data TEXT "
      "NOT "
      "NULL);"
      "CREATE TABLE allowed_hosts (" +
      o + "host TEXT NOT NULL, created_at INTEGER NOT NULL, PRIMARY KEY (" + (owned ? "owner, " : "") +
      "host));"
      "CREATE TABLE folders (" +
      o +
      "name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, created_at INTEGER NOT NULL, PRIMARY KEY (" +
      (owned ? "owner, " : "") +
      "name));"
      "CREATE TABLE meta (" +
      o + "key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (" + (owned ? "owner, " : "") +
      "key));"
      "CREATE TABLE connectors (" +
      o + "id TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, updated_at INTEGER NOT NULL, PRIMARY KEY (" +
      (owned ? "owner, " : "") +
      "id));"
      "CREATE TABLE connector_values (" +
      o +
      "connector TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, secret INTEGER NOT NULL DEFAULT 0, " +
      (owned ? "PRIMARY KEY (owner, connector, key), FOREIGN KEY (owner, connector) REFERENCES "
               "connectors(owner, "
               "id) ON DELETE CASCADE);"
             : "PRIMARY KEY (connector, key), FOREIGN KEY (connector) REFERENCES connectors(id) ON DELETE "
               "CASCADE);") +
      "CREATE TABLE connector_plugins (" + o +
      "id TEXT NOT NULL, hash TEXT NOT NULL, approved_at INTEGER NOT NULL, " + "PRIMARY KEY (" +
      (owned ? "owner, " : "") +
      "id));"
      "CREATE TABLE turns (id INTEGER PRIMARY KEY, prompt_id INTEGER REFERENCES prompts(id) ON DELETE SET "
      "NULL, "
      "app_id INTEGER REFERENCES apps(id) ON DELETE SET NULL, provider TEXT, model TEXT, effort TEXT, source "
      "TEXT "
      "NOT NULL, fresh INTEGER NOT NULL, outcome TEXT NOT NULL, started_at INTEGER NOT NULL, duration_ms "
      "INTEGER "
      "NOT NULL, wait_ms INTEGER NOT NULL, lookup_ms INTEGER NOT NULL, first_token_ms INTEGER, steps INTEGER "
      "NOT "
      "NULL, tool_calls INTEGER NOT NULL, renders INTEGER NOT NULL, html_bytes INTEGER NOT NULL, "
      "input_tokens "
      "INTEGER NOT NULL, output_tokens INTEGER NOT NULL, cache_read INTEGER NOT NULL, cache_write INTEGER "
      "NOT "
      "NULL);"
      "CREATE TABLE vfiles (id INTEGER PRIMARY KEY, name TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT "
      "NULL, "
      "sha256 TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', tags TEXT NOT NULL DEFAULT '', source "
      "TEXT NOT "
      "NULL DEFAULT '', source_path TEXT, original_modified_at INTEGER, created_at INTEGER NOT NULL, "
      "updated_at "
      "INTEGER NOT NULL, last_opened_at INTEGER, open_count INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE vfile_data (file_id INTEGER PRIMARY KEY REFERENCES vfiles(id) ON DELETE CASCADE, data "
      "BLOB NOT "
      "NULL);"
      "CREATE VIRTUAL TABLE apps_fts USING fts5(prompt, title, content='apps', content_rowid='id', "
      "tokenize='unicode61 remove_diacritics 2');"
      "CREATE TRIGGER apps_ai AFTER INSERT ON apps BEGIN INSERT INTO apps_fts(rowid, prompt, title) VALUES "
      "(new.id, "
      "new.prompt, new.title); END;"
      "CREATE TRIGGER apps_ad AFTER DELETE ON apps BEGIN INSERT INTO apps_fts(apps_fts, rowid, prompt, "
      "title) "
      "VALUES ('delete', old.id, old.prompt, old.title); END;"
      "CREATE TRIGGER apps_au AFTER UPDATE OF prompt, title ON apps BEGIN INSERT INTO apps_fts(apps_fts, "
      "rowid, "
      "prompt, title) VALUES ('delete', old.id, old.prompt, old.title); INSERT INTO apps_fts(rowid, prompt, "
      "title) "
      "VALUES (new.id, new.prompt, new.title); END;";
  // Applies a change to each version from its number on: old_schema(16) has the columns of 15 and
  // 16 but not the root_id of 17. 14, 23 and 25 have no call and so look like the version before
  // them.
  auto add = [&](int from, const std::string& statements) {
    if (version >= from) sql += statements;
  };
  add(7,
      "ALTER TABLE apps ADD COLUMN deleted_at INTEGER; ALTER TABLE app_versions ADD COLUMN deleted_at "
      "INTEGER;");
  // Version 8 holds a second page in the app's own row. The upgrade moves it to app_windows and
  // turns split into a layout.
  add(8,
      "ALTER TABLE apps ADD COLUMN html2 TEXT; ALTER TABLE apps ADD COLUMN title2 TEXT; ALTER TABLE apps ADD "
      "COLUMN split INTEGER; ALTER TABLE app_versions ADD COLUMN html2 TEXT; ALTER TABLE app_versions ADD "
      "COLUMN "
      "title2 TEXT; ALTER TABLE app_versions ADD COLUMN split INTEGER;");
  add(9, "ALTER TABLE apps ADD COLUMN layout TEXT;");
  add(10, "ALTER TABLE apps ADD COLUMN language TEXT;");
  add(11, "ALTER TABLE apps ADD COLUMN public INTEGER NOT NULL DEFAULT 0;");
  add(12, "ALTER TABLE apps ADD COLUMN anon_readable INTEGER NOT NULL DEFAULT 0;");
  add(13, "ALTER TABLE apps ADD COLUMN category TEXT;");
  // Here the owner is an ordinary column, so ALTER TABLE can add it. SQLite demands a default
  // other than NULL for an added NOT NULL column.
  add(15,
      "ALTER TABLE apps ADD COLUMN owner TEXT NOT NULL DEFAULT ''; ALTER TABLE prompts ADD COLUMN owner TEXT "
      "NOT "
      "NULL DEFAULT ''; ALTER TABLE turns ADD COLUMN owner TEXT NOT NULL DEFAULT ''; ALTER TABLE vfiles ADD "
      "COLUMN "
      "owner TEXT NOT NULL DEFAULT '';");
  add(16, "ALTER TABLE apps ADD COLUMN citations TEXT;");
  // Points to the first request of a thread and is NULL for a request that begins one. Coming from
  // an earlier version, the upgrade works it out from turns.
  add(17, "ALTER TABLE prompts ADD COLUMN root_id INTEGER REFERENCES prompts(id) ON DELETE SET NULL;");
  add(18,
      "ALTER TABLE turns ADD COLUMN system_prompt TEXT; ALTER TABLE turns ADD COLUMN prompt_sections TEXT; "
      "ALTER "
      "TABLE turns ADD COLUMN prompt_hash TEXT;");
  add(19, "ALTER TABLE turns ADD COLUMN prompt_misses TEXT; ALTER TABLE turns ADD COLUMN tools_unused TEXT;");
  // A NULL parent_id means a folder at the top, a NULL folder_id a file outside any folder.
  // Deleting a folder cascades to the folders and files in it.
  add(20,
      "CREATE TABLE vfolders (id INTEGER PRIMARY KEY, owner TEXT NOT NULL DEFAULT '', parent_id INTEGER "
      "REFERENCES "
      "vfolders(id) ON DELETE CASCADE, name TEXT NOT NULL COLLATE NOCASE, created_at INTEGER NOT NULL, "
      "updated_at "
      "INTEGER NOT NULL); ALTER TABLE vfiles ADD COLUMN folder_id INTEGER REFERENCES vfolders(id) ON DELETE "
      "CASCADE;");
  add(21, "ALTER TABLE apps ADD COLUMN prompts_public INTEGER NOT NULL DEFAULT 0;");
  add(22, "ALTER TABLE apps ADD COLUMN design_system TEXT;");
  // With no default, old pictures start without a revision; the upgrade to 24 fills in a hash of
  // the data.
  add(24, "ALTER TABLE app_thumbs ADD COLUMN rev TEXT;");
  add(26, "ALTER TABLE apps ADD COLUMN description TEXT;");
  add(27, "ALTER TABLE apps ADD COLUMN completed INTEGER NOT NULL DEFAULT 0;");
  add(28, "ALTER TABLE turns ADD COLUMN tools_offered TEXT; ALTER TABLE turns ADD COLUMN tools_called TEXT;");
  add(29,
      "ALTER TABLE turns ADD COLUMN tools_granted TEXT; ALTER TABLE turns ADD COLUMN tool_requests TEXT;");
  // The last trigger keeps the counts right when an app is deleted, restored or changes owner: it
  // takes one from the old owner if the app was live and gives one to the new owner if it is live
  // now. Moving a live app from ann to bob gives -1 and +1; marking it deleted gives only -1, as
  // the SELECT then yields no row.
  add(30,
      "CREATE VIRTUAL TABLE apps_trgm USING fts5(title, prompt, content='apps', content_rowid='id', "
      "tokenize='trigram', detail='none');"
      "CREATE TRIGGER apps_trgm_ai AFTER INSERT ON apps BEGIN INSERT INTO apps_trgm(rowid, title, prompt) "
      "VALUES (new.id, new.title, new.prompt); END;"
      "CREATE TRIGGER apps_trgm_ad AFTER DELETE ON apps BEGIN INSERT INTO apps_trgm(apps_trgm, rowid, title, "
      "prompt) VALUES ('delete', old.id, old.title, old.prompt); END;"
      "CREATE TRIGGER apps_trgm_au AFTER UPDATE OF prompt, title ON apps BEGIN INSERT INTO "
      "apps_trgm(apps_trgm, "
      "rowid, title, prompt) VALUES ('delete', old.id, old.title, old.prompt); INSERT INTO apps_trgm(rowid, "
      "title, prompt) VALUES (new.id, new.title, new.prompt); END;"
      "CREATE TABLE app_live_counts (owner TEXT PRIMARY KEY, live INTEGER NOT NULL);"
      "CREATE TRIGGER apps_live_ai AFTER INSERT ON apps WHEN new.deleted_at IS NULL BEGIN "
      "INSERT INTO app_live_counts(owner, live) VALUES (new.owner, 1) ON CONFLICT(owner) DO UPDATE SET live "
      "= "
      "live + 1; END;"
      "CREATE TRIGGER apps_live_ad AFTER DELETE ON apps WHEN old.deleted_at IS NULL BEGIN "
      "UPDATE app_live_counts SET live = live - 1 WHERE owner = old.owner; END;"
      "CREATE TRIGGER apps_live_au AFTER UPDATE OF deleted_at, owner ON apps WHEN (old.deleted_at IS NULL) "
      "<> "
      "(new.deleted_at IS NULL) OR old.owner IS NOT new.owner BEGIN "
      "UPDATE app_live_counts SET live = live - 1 WHERE owner = old.owner AND old.deleted_at IS NULL; "
      "INSERT INTO app_live_counts(owner, live) SELECT new.owner, 1 WHERE new.deleted_at IS NULL "
      "ON CONFLICT(owner) DO UPDATE SET live = live + 1; END;");
  // Tells the upgrade which steps remain; a file without it would read as version 0.
  sql += "PRAGMA user_version = " + std::to_string(version) + ";";
  return sql;
}

// Rows every old library holds, in the columns all versions share.
std::string old_rows(int version) {
  // Prompts 1 and 2 belong to app 1, and their turns at 100 and 150 are a fresh one and a
  // follow-up, from which a thread can be rebuilt. Owner columns are not named, so from version 15
  // on their default '' applies.
  std::string sql =
      "INSERT INTO apps(id, prompt, prompt_norm, title, html, provider, model, created_at, updated_at, "
      "last_used_at, use_count) VALUES (1, 'make a clock', 'make a clock', 'Clock', '<title>Clock</title>', "
      "'anthropic', 'm', 100, 100, 100, 2), (2, 'a timer', 'a timer', 'Timer', '<p>t</p>', 'openai', 'm', "
      "200, "
      "200, 200, 0);"
      "INSERT INTO app_versions(app_id, version, kind, request, prompt, title, html, html_bytes, sha256, "
      "lines_added, lines_removed, created_at) VALUES (1, 1, 'migrated', 'make a clock', 'make a clock', "
      "'Clock', "
      "'<title>Clock</title>', 20, '', 1, 0, 100);"
      "INSERT INTO prompts(id, text, app_id, from_cache, created_at) VALUES (1, 'make a clock', 1, 0, 100), "
      "(2, "
      "'add seconds', 1, 0, 150), (3, 'a timer', 2, 0, 200);"
      "INSERT INTO turns(prompt_id, app_id, source, fresh, outcome, started_at, duration_ms, wait_ms, "
      "lookup_ms, "
      "steps, tool_calls, renders, html_bytes, input_tokens, output_tokens, cache_read, cache_write) VALUES "
      "(1, 1, "
      "'model', 1, 'ok', 100, 5, 0, 0, 1, 0, 1, 20, 1, 1, 0, 0), (2, 1, 'model', 0, 'ok', 150, 5, 0, 0, 1, "
      "0, 1, "
      "20, 1, 1, 0, 0);"
      "INSERT INTO app_thumbs(app_id, data) VALUES (1, 'data:image/png;base64,AA==');"
      "INSERT INTO meta(key, value) VALUES ('vault_check', 'v1:abc');"
      "INSERT INTO allowed_hosts(host, created_at) VALUES ('example.org', 1);"
      "INSERT INTO connectors(id, enabled, updated_at) VALUES ('email', 1, 1);"
      "INSERT INTO connector_values(connector, key, value, secret) VALUES ('email', 'password', 'v1:sealed', "
      "1);";
  if (version >= 9) {
    sql += "INSERT INTO app_windows(app_id, idx, title, html) VALUES (1, 1, 'Side', '<p>side</p>');";
  }
  // title2 stays NULL here, which the upgrade must turn into an empty window title.
  if (version == 8) {
    sql += "UPDATE apps SET html2 = '<p>second</p>', split = 30 WHERE id = 2;";
  }
  return sql;
}

// Collects the column names in sets, so their order does not count. ALTER TABLE adds a column at
// the end, where a newly made table may have it elsewhere.
std::map<std::string, std::set<std::string>> columns_by_table(Connection& db) {
  std::map<std::string, std::set<std::string>> out;
  // SQLite's own tables and those behind apps_fts are left out; the ones behind apps_trgm remain
  // and must agree too.
  auto tables =
      fetch_rows(db,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND "
                 "name NOT LIKE 'apps_fts%'");
  for (auto& t : *tables) {
    std::string name = *read_text(t, 0);
    auto columns = fetch_rows(db, "SELECT name FROM pragma_table_info(?1)", {cell_text(name)});
    for (auto& c : *columns) out[name].insert(*read_text(c, 0));
  }
  return out;
}

// The parameter is the version the old library is built at.
class LibraryUpgrade : public ::testing::TestWithParam<int> {};

// Builds a library of the given version, lets SqliteStore::open upgrade it and compares its
// columns with those of a library made new. Then come the rows, the indexes, and the values that
// only some starting versions need filled.
TEST_P(LibraryUpgrade, ReachesTheCurrentSchemaWithEveryRow) {
  int version = GetParam();
  doskel::testing::TempDir dir;
  std::string path = (dir / "library.sqlite").string();
  {
    // Connection::open runs no upgrade, so the file stays at its old version. The block closes it
    // before the store opens the same file.
    auto db = Connection::open(path);
    ASSERT_TRUE(execute_batch(*db, old_schema(version) + old_rows(version))) << version;
  }
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store) << version << ": " << store.error().message;
  // A new library is the standard for the columns, so a schema change needs no second list here.
  auto fresh = SqliteStore::open((dir / "fresh.sqlite").string());
  ASSERT_TRUE(fresh);

  auto expected_columns = columns_by_table((*fresh)->lock_connection().db());
  auto db = (*store)->lock_connection();
  auto count = [&](const std::string& sql) { return *query_int(db.db(), sql); };
  EXPECT_EQ(count("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(columns_by_table(db.db()), expected_columns);
  // Upgraded, it has the structure a library file must have to be taken in.
  EXPECT_TRUE(check_library_structure(db.db())) << version;
  // foreign_key_check returns a row for each broken reference, so an empty result means that no
  // step left one pointing at a lost row.
  EXPECT_TRUE(fetch_rows(db.db(), "PRAGMA foreign_key_check")->empty());
  // Enforcement belongs to the connection, not the file; a step that switches it off to rebuild a
  // table has to leave it on again.
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);

  // Libraries before version 15 have no owner column, so these counts also show that their rows
  // land under the empty owner.
  EXPECT_EQ(count("SELECT count(*) FROM apps WHERE owner = ''"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM app_versions"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM prompts WHERE owner = ''"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM turns WHERE owner = ''"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE owner = '' AND key = 'vault_check'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM connector_values WHERE owner = '' AND secret = 1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM allowed_hosts WHERE owner = ''"), 1);
  // old_rows puts no categories in, so all twelve come from opening the library.
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 12);
  if (version >= 9) {
    EXPECT_EQ(count("SELECT count(*) FROM app_windows WHERE app_id = 1"), 1);
  }
  // The search index covers the old apps and follows later changes.
  EXPECT_EQ(count("SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'timer'"), 1);
  // Plain SQL, so only the triggers can carry the new title into the indexes; a missing update
  // trigger makes the next search come back empty.
  ASSERT_TRUE(execute_sql(db.db(), "UPDATE apps SET title = 'Stopwatch' WHERE id = 2"));
  EXPECT_EQ(count("SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'stopwatch'"), 1);
  EXPECT_EQ(*read_text((*fetch_rows(db.db(), "PRAGMA integrity_check"))[0], 0), "ok");
  // FTS5 takes commands as inserts into the column named like the table; this one returns an error
  // if the index is damaged.
  EXPECT_TRUE(execute_sql(db.db(), "INSERT INTO apps_fts(apps_fts) VALUES ('integrity-check')"));
  // So does the substring index, and the kept count of live apps is right.
  EXPECT_EQ(count("SELECT count(*) FROM apps_trgm WHERE apps_trgm MATCH '\"wat\"'"), 1);
  EXPECT_TRUE(execute_sql(db.db(), "INSERT INTO apps_trgm(apps_trgm) VALUES ('integrity-check')"));
  // At version 30 the old schema's triggers made this count as the rows went in; below that the
  // upgrade has to work it out from the apps already there.
  EXPECT_EQ(count("SELECT live FROM app_live_counts WHERE owner = ''"),
            count("SELECT count(*) FROM apps WHERE owner = '' AND deleted_at IS NULL"));

  // Filled by the steps the old library had not run yet.
  if (version < 24) {
    EXPECT_EQ(*read_text((*fetch_rows(db.db(), "SELECT rev FROM app_thumbs"))[0], 0),
              content_hash_hex("data:image/png;base64,AA=="));
  }
  if (version < 17) {
    // Prompt 2's turn is a follow-up 50 seconds after prompt 1's and in the same app, so it joins
    // that thread. From 17 on the step counts as done and root_id stays NULL.
    EXPECT_EQ(count("SELECT root_id FROM prompts WHERE id = 2"), 1);
  }
}

// The list has both sides of steps that fill data: 16 and 17 for the threads, 23 and 24 for the
// picture revisions.
INSTANTIATE_TEST_SUITE_P(OldVersions, LibraryUpgrade,
                         ::testing::Values(1, 6, 7, 8, 12, 13, 14, 15, 16, 17, 20, 23, 24, 28, 29, 30));

// Covers two forms of a second page at version 8: app 1 with a title and no split, app 2 with a
// split and no title.
TEST(LibraryUpgradeSteps, SecondPageBecomesWindowOne) {
  doskel::testing::TempDir dir;
  std::string path = (dir / "library.sqlite").string();
  {
    auto db = Connection::open(path);
    ASSERT_TRUE(execute_batch(
        *db, old_schema(8) + old_rows(8) + "UPDATE apps SET html2 = '<p>b</p>', title2 = 'B' WHERE id = 1;"));
  }
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->lock_connection();
  auto rows =
      fetch_rows(db.db(), "SELECT app_id, title, html FROM app_windows WHERE idx = 1 ORDER BY app_id");
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(*read_text((*rows)[0], 1), "B");
  EXPECT_EQ(*read_text((*rows)[1], 1), "");
  EXPECT_EQ(*read_text((*rows)[1], 2), "<p>second</p>");
  // Without a split the pages share evenly; a split of 30 becomes 30 and the remaining 70.
  EXPECT_EQ(*read_text((*fetch_rows(db.db(), "SELECT layout FROM apps WHERE id = 1"))[0], 0), "[50,50]");
  EXPECT_EQ(*read_text((*fetch_rows(db.db(), "SELECT layout FROM apps WHERE id = 2"))[0], 0), "[30,70]");
}

TEST(LibraryUpgradeSteps, VersionOneRebuildsChainsTitlesAndSearch) {
  doskel::testing::TempDir dir;
  std::string path = (dir / "library.sqlite").string();
  {
    auto db = Connection::open(path);
    // App 1 loses its title, to be read back from the page, and gains a prompt marked from_cache.
    // It is later than the other two, so it would end the chain if the upgrade did not leave it
    // out.
    ASSERT_TRUE(execute_batch(
        *db, old_schema(1) + old_rows(1) +
                 "UPDATE apps SET title = '' WHERE id = 1;"
                 "INSERT INTO prompts(text, app_id, from_cache, created_at) VALUES ('cached', 1, "
                 "1, 160);"));
  }
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->lock_connection();
  auto row = (*fetch_rows(db.db(), "SELECT title, prompt, prompt_norm FROM apps WHERE id = 1"))[0];
  EXPECT_EQ(*read_text(row, 0), "Clock");  // from the page's <title>
  EXPECT_EQ(*read_text(row, 1), "make a clock \xE2\x86\x92 add seconds");
  EXPECT_EQ(*read_text(row, 2), "make a clock \xE2\x86\x92 add seconds");
  // The word seconds stood only in the prompts table before, so a hit means that the index took up
  // the rebuilt text.
  EXPECT_EQ(*query_int(db.db(), "SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'seconds'"), 1);
}

TEST(LibraryUpgradeSteps, RefinedAppGetsTheChainOfTheAppItCameFrom) {
  doskel::testing::TempDir dir;
  std::string path = (dir / "library.sqlite").string();
  {
    auto db = Connection::open(path);
    // App 2 was made by a follow-up request in the thread that made app 1.
    ASSERT_TRUE(
        execute_batch(*db, old_schema(24) + old_rows(24) + "UPDATE prompts SET root_id = 1 WHERE id = 3;"));
  }
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->lock_connection();
  // The text now begins with that of the root, prompt 1, and ends with the app's own request from
  // prompt 3.
  EXPECT_EQ(*read_text((*fetch_rows(db.db(), "SELECT prompt FROM apps WHERE id = 2"))[0], 0),
            "make a clock \xE2\x86\x92 a timer");
  // Prompt 2 also names app 1 but has no root, and coming from this version it adds nothing to the
  // app's text.
  EXPECT_EQ(*read_text((*fetch_rows(db.db(), "SELECT prompt FROM apps WHERE id = 1"))[0], 0), "make a clock");
}

TEST(LibraryUpgradeSteps, RequestThreadsAreRebuiltFromTurns) {
  // One row stands for a prompt and its turn. fresh marks a request that begins anew instead of
  // following up, and at is the turn's start in seconds.
  struct Turn {
    const char* owner;
    int prompt;
    bool fresh;
    long long at;
    int app;  // 0: none
  };
  // Prompt 2 comes 43200 s after prompt 1 and joins it; prompt 3 comes 43201 s after prompt 2 and
  // does not. Prompt 13 joins 11 although 12 has just used the thread of 10, so the newest thread
  // is the one that began last. For owner c ten threads stay open: 30 pushes out 20, so 31 still
  // finds app 21 while 32 no longer finds app 20.
  const Turn turns[] = {
      // Twelve hours apart still joins; a second more starts a new thread.
      {"a", 1, true, 0, 1},
      {"a", 2, false, 43200, 1},
      {"a", 3, false, 86401, 1},
      // A refinement of app 7 skips the newer thread of app 8; one without an
      // app joins the newest thread; one of an unseen app starts its own.
      {"b", 10, true, 0, 7},
      {"b", 11, true, 10, 8},
      {"b", 12, false, 20, 7},
      {"b", 13, false, 30, 0},
      {"b", 14, false, 40, 9},
      // An eleventh open thread pushes out the oldest.
      {"c", 20, true, 0, 20},
      {"c", 21, true, 1, 21},
      {"c", 22, true, 2, 22},
      {"c", 23, true, 3, 23},
      {"c", 24, true, 4, 24},
      {"c", 25, true, 5, 25},
      {"c", 26, true, 6, 26},
      {"c", 27, true, 7, 27},
      {"c", 28, true, 8, 28},
      {"c", 29, true, 9, 29},
      {"c", 30, true, 10, 30},
      {"c", 31, false, 11, 21},
      {"c", 32, false, 12, 20},
      // Another owner never joins the threads of the one before.
      {"d", 40, false, 13, 0},
  };
  // Version 16 is the last without root_id, so the threads have to be rebuilt. The recursive query
  // makes apps 1 to 40, which covers the app numbers used in the table above.
  std::string sql =
      old_schema(16) +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO "
      "apps(id, prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) SELECT i, "
      "'p', 'p', 't', 'h', 1, 1, 1 FROM n;";
  for (const auto& t : turns) {
    std::string app = t.app ? std::to_string(t.app) : "NULL";
    // The prompt goes in before the turn that refers to it. Its created_at is 1 throughout, so
    // only the turns tell the times apart.
    sql += "INSERT INTO prompts(id, owner, text, app_id, created_at) VALUES (" + std::to_string(t.prompt) +
           ", '" + t.owner + "', 'r', " + app + ", 1);";
    sql +=
        "INSERT INTO turns(owner, prompt_id, app_id, source, fresh, outcome, started_at, duration_ms, "
        "wait_ms, "
        "lookup_ms, steps, tool_calls, renders, html_bytes, input_tokens, output_tokens, cache_read, "
        "cache_write) VALUES ('" +
        std::string(t.owner) + "', " + std::to_string(t.prompt) + ", " + app + ", 'model', " +
        (t.fresh ? "1" : "0") + ", 'ok', " + std::to_string(t.at) + ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);";
  }
  doskel::testing::TempDir dir;
  std::string path = (dir / "library.sqlite").string();
  {
    auto db = Connection::open(path);
    ASSERT_TRUE(execute_batch(*db, sql));
  }
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->lock_connection();
  std::map<int, std::optional<std::int64_t>> roots;
  auto rows = fetch_rows(db.db(), "SELECT id, root_id FROM prompts");
  for (auto& row : *rows) roots[static_cast<int>(*read_int(row, 0))] = *read_opt_int(row, 1);
  std::map<int, std::optional<std::int64_t>> expected;
  // Each prompt is first expected to have no root, then the four that join a thread are set.
  // Comparing whole maps therefore also fails on a prompt that joins a thread it should not.
  for (const auto& t : turns) expected[t.prompt] = std::nullopt;
  expected[2] = 1;
  expected[12] = 10;
  expected[13] = 11;
  expected[31] = 21;
  EXPECT_EQ(roots, expected);
}

TEST(LibraryUpgradeSteps, MissingSearchIndexIsBuiltOverTheOldApps) {
  doskel::testing::TempDir dir;
  std::string path = (dir / "library.sqlite").string();
  {
    auto db = Connection::open(path);
    // The rows go in first, while the triggers still have their table. Dropped afterwards, index
    // and triggers leave a library with apps but no word search.
    ASSERT_TRUE(execute_batch(*db, old_schema(13) + old_rows(13) +
                                       "DROP TRIGGER apps_ai; DROP TRIGGER apps_ad; DROP TRIGGER apps_au;"
                                       "DROP TABLE apps_fts;"));
  }
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->lock_connection();
  // The app was there before the new index, so it is found only if the upgrade indexed existing
  // rows.
  EXPECT_EQ(*query_int(db.db(), "SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'clock'"), 1);
  // The delete has to pass through the delete trigger made again by the upgrade, and the check
  // then runs on the changed index.
  ASSERT_TRUE(execute_sql(db.db(), "DELETE FROM apps WHERE id = 1"));
  EXPECT_TRUE(execute_sql(db.db(), "INSERT INTO apps_fts(apps_fts) VALUES ('integrity-check')"));
}

TEST(LibraryUpgradeSteps, FailedStepKeepsTheFinishedOnesAndIsRetried) {
  doskel::testing::TempDir dir;
  std::string path = (dir / "library.sqlite").string();
  {
    auto db = Connection::open(path);
    // A picture stored as bytes makes the revision fill (the step after 23)
    // fail.
    ASSERT_TRUE(execute_batch(*db, old_schema(20) + old_rows(20) + "UPDATE app_thumbs SET data = x'00ff';"));
  }
  auto failed = SqliteStore::open(path);
  ASSERT_FALSE(failed);
  {
    auto db = Connection::open(path);
    // Steps 21 to 23 are kept along with their number; design_system, added by 22, shows it. The
    // failing step is undone whole, its rev column included, so a new attempt does not meet a
    // column that already exists.
    EXPECT_EQ(*query_int(*db, "PRAGMA user_version"), 23);
    EXPECT_EQ(*query_int(*db, "SELECT count(*) FROM pragma_table_info('apps') WHERE name = 'design_system'"),
              1);
    EXPECT_EQ(*query_int(*db, "SELECT count(*) FROM pragma_table_info('app_thumbs') WHERE name = 'rev'"), 0);
    // Text in place of the bytes removes the cause, and the next opening goes on from 23.
    ASSERT_TRUE(execute_batch(*db, "UPDATE app_thumbs SET data = 'data:,x';"));
  }
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->lock_connection();
  EXPECT_EQ(*query_int(db.db(), "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(*read_text((*fetch_rows(db.db(), "SELECT rev FROM app_thumbs"))[0], 0),
            content_hash_hex("data:,x"));
}

// A global because the handler is a plain C callback, registered with a null context.
int gUpgradeSteps = 0;
// At 0 no signal is sent: the counter is raised before it is compared, so it is at least 1 by
// then.
int gUpgradeKillAt = 0;

// Stops the process the hard way after a number of SQLite's steps.
int kill_after_steps(void*) {
  // SIGKILL cannot be caught, so nothing is rolled back or closed and the files stay as they were
  // at that moment.
  if (++gUpgradeSteps == gUpgradeKillAt) ::raise(SIGKILL);
  // Anything but 0 would make SQLite break off the running statement.
  return 0;
}

// Upgrades the library at `path` in a child process killed after
// `kill_at` steps (0: never); answers whether it was killed.
bool upgrade_killed_after(const std::string& path, int kill_at) {
  pid_t child = ::fork();
  if (child == 0) {
    // The child opens a connection of its own, since SQLite connections must not be carried across
    // a fork.
    auto db = Connection::open(path);
    // _exit ends the child without running the destructors and exit handlers it shares with the
    // test process. 2 stands for a failed open, 3 for a failed upgrade.
    if (!db) ::_exit(2);
    gUpgradeKillAt = kill_at;
    ::sqlite3_progress_handler(db->raw(), 1, kill_after_steps, nullptr);
    ::_exit(init_schema(*db) ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return true;
  // A child that ended by itself must have finished the upgrade; exit codes 2 and 3 fail the test
  // here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "upgrade failed at " << kill_at;
  return false;
}

// A library from before numbers were kept gets its high-water mark; an
// upgrade killed at any point loses no app, and the next start finishes it.
TEST(LibraryUpgradeSteps, KilledUpgradeLosesNothingAndNumbersAreNeverGivenAgain) {
  doskel::testing::TempDir dir;
  std::string original = (dir / "original.sqlite").string();
  {
    auto db = Connection::open(original);
    // Apps 1 and 2 exist, so the record for app 2 still has its app and the one for app 9 does
    // not.
    ASSERT_TRUE(execute_batch(*db, old_schema(30) + old_rows(30) +
                                       "PRAGMA user_version = 30;"
                                       "INSERT INTO meta(key, value) VALUES ('app-shown:2', '[]'), "
                                       "('app-shown:9', '[]');"));
  }
  std::string path = (dir / "library.sqlite").string();
  // Every step of the upgrade, counted once.
  std::filesystem::copy_file(original, path);
  {
    // gUpgradeKillAt is still 0, so the handler only counts. It must be on the connection before
    // the upgrade starts, which is why init_schema is called directly and not through
    // SqliteStore::open.
    auto db = Connection::open(path);
    ::sqlite3_progress_handler(db->raw(), 1, kill_after_steps, nullptr);
    ASSERT_TRUE(init_schema(*db));
  }
  const int total = gUpgradeSteps;
  ASSERT_GT(total, 0);
  // The stride limits the number of rounds: a total of 4000 gives a stride of 100 and 41 rounds,
  // and a total below 80 a stride of 1.
  for (int at = 1; at <= total + 1; at += std::max(1, total / 40)) {
    // copy_file refuses an existing target, so the database goes too. A -wal or -journal left from
    // the round before could otherwise be applied to the new copy.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
    std::filesystem::copy_file(original, path);
    upgrade_killed_after(path, at);
    auto store = SqliteStore::open(path);
    ASSERT_TRUE(store) << at << ": " << store.error().message;
    {
      // The block gives the connection back before insert_app and take_gone_apps are called on the
      // same store.
      auto db = (*store)->lock_connection();
      EXPECT_EQ(*query_int(db.db(), "SELECT count(*) FROM apps"), 2) << at;
      EXPECT_EQ(*query_int(db.db(), "SELECT count(*) FROM prompts"), 3) << at;
      // A record of an app that is no longer there goes at the upgrade.
      EXPECT_EQ(*query_int(db.db(), "SELECT count(*) FROM meta WHERE key = 'app-shown:9'"), 0) << at;
      // Plain SQL bypasses the store's delete_app, so neither the kept number nor the gone list
      // may depend on that method.
      ASSERT_TRUE(execute_sql(db.db(), "DELETE FROM apps WHERE id = 2"));
    }
    auto next = (*store)->insert_app("n", "Next", "<p>n</p>", "p", "m", "");
    ASSERT_TRUE(next) << at;
    // App 2 has just been deleted, so the highest remaining number plus one would be 2 again; the
    // kept mark makes it 3. The stale record for app 9 does not raise it.
    EXPECT_EQ(*next, 3) << at;
    // The upgraded library lists the app gone for good, for its storage space.
    EXPECT_EQ(*(*store)->take_gone_apps(), std::vector<std::int64_t>{2}) << at;
  }
}

}  // namespace
}  // namespace doskel::store
