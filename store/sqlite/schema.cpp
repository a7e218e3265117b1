/*
 * Brings an SQLite library of any supported age to the current schema and registers the SQL
 * functions its queries use. init_schema drives it: it refuses a library with a higher version,
 * creates missing tables, then runs the ladder steps above the stored user_version in ascending
 * order, each through run_step in its own transaction. Indexes come last, because they name
 * columns the ladder may just have added. Steps check for a column before adding it, so they also
 * pass over the tables of a new library. Triggers created here keep the search indexes, live
 * counts and app numbers in line with the apps table afterwards.
 */
#include "store/sqlite/schema.hpp"
#include "base/error.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/store/prompt_text.hpp"
#include "store/store/request_chain.hpp"
#include "store/text/app_title.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text/case.hpp"
#include "store/sqlite/listing_indexes.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// Runs on each open, so every statement has to tolerate what is already there. IF NOT EXISTS
// leaves an older table in its old shape, which is why a column added here also needs a ladder
// step, and why indexes over later columns wait for kLateIndexScript. Several columns, such as
// deleted_at and public, are absent here and reach even a new library through the ladder. apps_fts
// stores no text of its own, so its 'delete' rows must carry exactly the old prompt and title that
// were indexed.
constexpr std::string_view kCreateScript = R"SQL(
CREATE TABLE IF NOT EXISTS categories (
  id TEXT PRIMARY KEY,
  position INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS prompts (
  id INTEGER PRIMARY KEY,
  owner TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL,
  app_id INTEGER REFERENCES apps(id) ON DELETE SET NULL,
  from_cache INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  root_id INTEGER REFERENCES prompts(id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS apps (
  id INTEGER PRIMARY KEY,
  owner TEXT NOT NULL DEFAULT '',
  prompt TEXT NOT NULL,
  prompt_norm TEXT NOT NULL,
  title TEXT NOT NULL,
  html TEXT NOT NULL,
  provider TEXT,
  model TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL,
  use_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS apps_prompt_norm ON apps(prompt_norm);
CREATE TABLE IF NOT EXISTS app_versions (
  id INTEGER PRIMARY KEY,
  app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  kind TEXT NOT NULL,
  request TEXT NOT NULL,
  prompt TEXT NOT NULL,
  title TEXT NOT NULL,
  html TEXT NOT NULL,
  html_bytes INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  lines_added INTEGER NOT NULL,
  lines_removed INTEGER NOT NULL,
  provider TEXT,
  model TEXT,
  restored_from INTEGER,
  created_at INTEGER NOT NULL,
  UNIQUE (app_id, version)
);
CREATE TABLE IF NOT EXISTS app_windows (
  app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  title TEXT NOT NULL,
  html TEXT NOT NULL,
  PRIMARY KEY (app_id, idx)
);
CREATE TABLE IF NOT EXISTS app_thumbs (
  app_id INTEGER PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,
  data TEXT NOT NULL,
  rev TEXT
);
CREATE TABLE IF NOT EXISTS allowed_hosts (
  owner TEXT NOT NULL DEFAULT '',
  host TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (owner, host)
);
CREATE TABLE IF NOT EXISTS folders (
  owner TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL COLLATE NOCASE,
  path TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (owner, name)
);
CREATE TABLE IF NOT EXISTS vfolders (
  id INTEGER PRIMARY KEY,
  owner TEXT NOT NULL DEFAULT '',
  parent_id INTEGER REFERENCES vfolders(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS vfolders_name ON vfolders(owner, coalesce(parent_id, 0), name);
CREATE TABLE IF NOT EXISTS vfiles (
  id INTEGER PRIMARY KEY,
  owner TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  folder_id INTEGER REFERENCES vfolders(id) ON DELETE CASCADE,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  source_path TEXT,
  original_modified_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_opened_at INTEGER,
  open_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS vfile_data (
  file_id INTEGER PRIMARY KEY REFERENCES vfiles(id) ON DELETE CASCADE,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
  owner TEXT NOT NULL DEFAULT '',
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (owner, key)
);
CREATE TABLE IF NOT EXISTS connectors (
  owner TEXT NOT NULL DEFAULT '',
  id TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (owner, id)
);
CREATE TABLE IF NOT EXISTS connector_values (
  owner TEXT NOT NULL DEFAULT '',
  connector TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  secret INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (owner, connector, key),
  FOREIGN KEY (owner, connector) REFERENCES connectors(owner, id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS connector_plugins (
  owner TEXT NOT NULL DEFAULT '',
  id TEXT NOT NULL,
  hash TEXT NOT NULL,
  approved_at INTEGER NOT NULL,
  PRIMARY KEY (owner, id)
);
CREATE TABLE IF NOT EXISTS turns (
  id INTEGER PRIMARY KEY,
  owner TEXT NOT NULL DEFAULT '',
  prompt_id INTEGER REFERENCES prompts(id) ON DELETE SET NULL,
  app_id INTEGER REFERENCES apps(id) ON DELETE SET NULL,
  provider TEXT,
  model TEXT,
  effort TEXT,
  source TEXT NOT NULL,
  fresh INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  wait_ms INTEGER NOT NULL,
  lookup_ms INTEGER NOT NULL,
  first_token_ms INTEGER,
  steps INTEGER NOT NULL,
  tool_calls INTEGER NOT NULL,
  renders INTEGER NOT NULL,
  html_bytes INTEGER NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  cache_read INTEGER NOT NULL,
  cache_write INTEGER NOT NULL,
  system_prompt TEXT,
  prompt_sections TEXT,
  prompt_hash TEXT,
  prompt_misses TEXT,
  tools_unused TEXT,
  tools_offered TEXT,
  tools_called TEXT,
  tools_granted TEXT,
  tool_requests TEXT
);
CREATE VIRTUAL TABLE IF NOT EXISTS apps_fts USING fts5(
  prompt, title, content='apps', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS apps_ai AFTER INSERT ON apps BEGIN
  INSERT INTO apps_fts(rowid, prompt, title) VALUES (new.id, new.prompt, new.title);
END;
CREATE TRIGGER IF NOT EXISTS apps_ad AFTER DELETE ON apps BEGIN
  INSERT INTO apps_fts(apps_fts, rowid, prompt, title) VALUES ('delete', old.id, old.prompt, old.title);
END;
CREATE TRIGGER IF NOT EXISTS apps_au AFTER UPDATE OF prompt, title ON apps BEGIN
  INSERT INTO apps_fts(apps_fts, rowid, prompt, title) VALUES ('delete', old.id, old.prompt, old.title);
  INSERT INTO apps_fts(rowid, prompt, title) VALUES (new.id, new.prompt, new.title);
END;
)SQL";

// These indexes name columns such as public, deleted_at, root_id and folder_id, which an older
// library gains only in the ladder. Run before it, CREATE INDEX would fail there for want of the
// column. Steps that rebuild a table also drop its indexes, so meta_key has to be made after them.
constexpr std::string_view kLateIndexScript = R"SQL(
CREATE INDEX IF NOT EXISTS apps_owner ON apps(owner, last_used_at);
CREATE INDEX IF NOT EXISTS apps_public ON apps(owner) WHERE public = 1 AND deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS meta_key ON meta(key);
CREATE INDEX IF NOT EXISTS prompts_owner ON prompts(owner, id);
CREATE INDEX IF NOT EXISTS prompts_root ON prompts(root_id);
CREATE INDEX IF NOT EXISTS vfiles_created ON vfiles(owner, created_at);
CREATE INDEX IF NOT EXISTS vfiles_folder ON vfiles(owner, folder_id);
CREATE INDEX IF NOT EXISTS vfolders_parent ON vfolders(parent_id);
CREATE INDEX IF NOT EXISTS turns_started ON turns(owner, started_at);
CREATE INDEX IF NOT EXISTS vfiles_sha256 ON vfiles(owner, sha256);
)SQL";

// Retired design-system ids and the built-in ids that replaced them. The
// retired ids are not known to this program, so the step keeps its place in
// the ladder and changes nothing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 0> kRetiredDesignSystems = {};

Result<bool> has_column(Connection& db, std::string_view table, std::string_view column) {
  TRY(n, query_int(db, "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2",
                   {cell_text(std::string(table)), cell_text(std::string(column))}));
  return n > 0;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, so the check is what lets a step run twice or meet a
// table that kCreateScript has already made in full. A NOT NULL type must bring a non-null
// default, and with foreign keys on a REFERENCES column must default to NULL; SQLite rejects the
// ALTER otherwise.
Result<void> add_column(Connection& db, std::string_view table, std::string_view column,
                        std::string_view type) {
  TRY(present, has_column(db, table, column));
  if (present) return {};
  // Identifiers cannot be bound as parameters, so the three parts are joined as text. Callers here
  // pass literals, and none of the parts is quoted or escaped.
  std::string sql = "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                    std::string(type) + ";";
  return execute_batch(db, sql);
}

using Columns = std::vector<std::pair<std::string_view, std::string_view>>;

// Adds the same columns to an app and to its kept versions, so both tables can hold the same
// values. Each column is checked by itself, so a table that has only some of them gets the rest.
Result<void> add_app_columns(Connection& db, const Columns& columns) {
  for (std::string_view table : {"apps", "app_versions"})
    for (const auto& [column, type] : columns) TRY_VOID(add_column(db, table, column, type));
  return {};
}

Result<void> add_turns_columns(Connection& db, const Columns& columns) {
  for (const auto& [column, type] : columns) TRY_VOID(add_column(db, "turns", column, type));
  return {};
}

// Turns the second page held in html2, title2 and split into a row of app_windows with idx 1 plus
// a layout text. A split of 30 gives '[30,70]', and a missing split counts as 50 and gives
// '[50,50]'. The step before it must have added the three source columns. OR IGNORE and the test
// for a null layout leave a window or layout that is already there untouched.
Result<void> migrate_second_window(Connection& db) {
  TRY_VOID(add_column(db, "apps", "layout", "TEXT"));
  return execute_batch(
      db,
      "INSERT OR IGNORE INTO app_windows(app_id, idx, title, html) "
      "SELECT id, 1, coalesce(title2, ''), html2 FROM apps WHERE html2 IS NOT NULL;"
      "UPDATE apps SET layout = '[' || coalesce(split, 50) || ',' || (100 - coalesce(split, 50)) || "
      "']' WHERE html2 IS NOT NULL AND layout IS NULL;");
}

// The column check covers the UPDATE as well as the ALTER. Repeating the UPDATE later would set
// prompts_public again on public apps where it had since been cleared. It reads public, so it has
// to come after the step that adds that column.
Result<void> add_apps_prompts_public(Connection& db) {
  TRY(present, has_column(db, "apps", "prompts_public"));
  if (present) return {};
  return execute_batch(db,
                       "ALTER TABLE apps ADD COLUMN prompts_public INTEGER NOT NULL DEFAULT 0;"
                       "UPDATE apps SET prompts_public = 1 WHERE public = 1;");
}

// Rebuilds a table with the owner as first column and part of its key; the
// old rows belong to the person using this program ('').
Result<void> rebuild_with_owner(Connection& db, std::string_view table, std::string_view definition,
                                std::string_view columns) {
  // The order is create, copy, drop, rename: SQLite cannot change a primary key in place, and the
  // old table must be gone before the new one can take its name. The columns text serves both as
  // the insert list and as the select list, so it must name columns the old table has and must
  // leave owner out. Indexes on the old table go with it.
  std::string t(table);
  std::string sql = "CREATE TABLE " + t + "_new (" + std::string(definition) + ");" + "INSERT INTO " + t +
                    "_new(owner, " + std::string(columns) + ") SELECT '', " + std::string(columns) +
                    " FROM " + t + ";" + "DROP TABLE " + t + ";" + "ALTER TABLE " + t + "_new RENAME TO " +
                    t + ";";
  return execute_batch(db, sql);
}

// Runs inside the step's transaction with foreign keys off (see run_ladder).
Result<void> add_owner_columns(Connection& db) {
  // These tables have an integer id as their key, so the owner is a plain extra column and needs
  // no rebuild. The default '' gives existing rows the same owner that the rebuilt tables get.
  for (std::string_view table : {"apps", "prompts", "turns", "vfiles"})
    TRY_VOID(add_column(db, table, "owner", "TEXT NOT NULL DEFAULT ''"));
  // Each keyed table is rebuilt on its own when it still lacks the owner, so
  // a library that missed one of them is still brought into shape.
  struct Rebuild {
    // definition is the full column list of the new table including owner, while columns names
    // only what is copied from the old one.
    std::string_view table, definition, columns;
  };
  const Rebuild simple[] = {
      {"allowed_hosts",
       "owner TEXT NOT NULL DEFAULT '', host TEXT NOT NULL, created_at INTEGER NOT NULL, PRIMARY KEY (owner, "
       "host)",
       "host, created_at"},
      {"folders",
       "owner TEXT NOT NULL DEFAULT '', name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, "
       "created_at INTEGER NOT NULL, PRIMARY KEY (owner, name)",
       "name, path, created_at"},
      {"meta",
       "owner TEXT NOT NULL DEFAULT '', key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (owner, key)",
       "key, value"},
      {"connector_plugins",
       "owner TEXT NOT NULL DEFAULT '', id TEXT NOT NULL, hash TEXT NOT NULL, approved_at INTEGER NOT NULL, "
       "PRIMARY KEY (owner, id)",
       "id, hash, approved_at"},
  };
  for (const auto& r : simple) {
    TRY(present, has_column(db, r.table, "owner"));
    if (!present) TRY_VOID(rebuild_with_owner(db, r.table, r.definition, r.columns));
  }
  // These two tables are rebuilt together when either lacks the owner, because the foreign key of
  // connector_values covers (owner, connector) and needs the matching pair as the key of
  // connectors.
  TRY(connectors_owned, has_column(db, "connectors", "owner"));
  TRY(values_owned, has_column(db, "connector_values", "owner"));
  if (connectors_owned && values_owned) return {};
  // A table that already has owners keeps them in the copy; the other gets '' in that place. Both
  // variants give the same number of values in the same order, so the INSERT lists below fit
  // either one.
  std::string connectors_cols =
      connectors_owned ? "owner, id, enabled, updated_at" : "'', id, enabled, updated_at";
  std::string values_cols =
      values_owned ? "owner, connector, key, value, secret" : "'', connector, key, value, secret";
  // The child table is dropped before its parent and the parent is renamed first on the way back.
  // connector_values_new already refers to the name connectors, so once both renames are done its
  // foreign key points at the rebuilt parent.
  return execute_batch(
      db,
      "CREATE TABLE connectors_new (owner TEXT NOT NULL DEFAULT '', id TEXT NOT NULL, enabled INTEGER NOT "
      "NULL "
      "DEFAULT 1, updated_at INTEGER NOT NULL, PRIMARY KEY (owner, id));"
      "INSERT INTO connectors_new(owner, id, enabled, updated_at) SELECT " +
          connectors_cols +
          " FROM connectors;"
          "CREATE TABLE connector_values_new (owner TEXT NOT NULL DEFAULT '', connector TEXT NOT NULL, key "
          "TEXT NOT "
          "NULL, value TEXT NOT NULL, secret INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (owner, connector, "
          "key), "
          "FOREIGN KEY (owner, connector) REFERENCES connectors(owner, id) ON DELETE CASCADE);"
          "INSERT INTO connector_values_new(owner, connector, key, value, secret) SELECT " +
          values_cols +
          " FROM connector_values;"
          "DROP TABLE connector_values;"
          "DROP TABLE connectors;"
          "ALTER TABLE connectors_new RENAME TO connectors;"
          "ALTER TABLE connector_values_new RENAME TO connector_values;");
}

// Rebuilds which request each older request follows on from, by replaying the turns. A root keeps
// a null root_id and the later requests of its thread point straight at it, not at each other.
// Example: request 1 is fresh and made app 5, request 2 is not fresh and has app 5, so request 2
// gets root_id 1; request 3 with app 9 matches no open thread and becomes a root itself.
Result<void> add_prompt_roots(Connection& db) {
  TRY(present, has_column(db, "prompts", "root_id"));
  // The column and the walk commit together, so a column that is present means the roots were
  // already set or the table was created with it.
  if (present) return {};
  TRY_VOID(execute_batch(
      db, "ALTER TABLE prompts ADD COLUMN root_id INTEGER REFERENCES prompts(id) ON DELETE SET NULL;"));
  TRY(turns, read_thread_turns(db));
  std::vector<OpenThread> open;
  std::optional<std::string> current_owner;
  for (const auto& turn : turns) {
    // Turns arrive grouped by owner, so a change of owner means no later turn can belong to the
    // open threads. The optional makes the first turn count as a change even when its owner is ''.
    if (!current_owner || *current_owner != turn.owner) {
      open.clear();
      current_owner = turn.owner;
    }
    // Pruning comes before matching, so a turn that starts 13 hours after a thread's last one
    // cannot join it and opens a new thread instead.
    keep_recent_threads(open, turn.started_at);
    bool joined = false;
    if (!turn.fresh) {
      // Searched from the back, so the thread opened last wins when several fit. An app id missing
      // on either side counts as a match, which lets a turn that produced no app join the newest
      // thread; two known ids must be equal.
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        bool matches = !turn.app_id || !it->has_app || it->app_id == *turn.app_id;
        if (!matches) continue;
        // Several turns can belong to one request. When the request is itself the root, the update
        // is skipped, so a root does not end up pointing at itself.
        if (it->root != turn.prompt_id)
          TRY_VOID(execute_sql(db, "UPDATE prompts SET root_id = ?1 WHERE id = ?2",
                               {cell_int(it->root), cell_int(turn.prompt_id)}));
        it->last = turn.started_at;
        // A thread opened by a turn without an app takes the first app that joins it. From then on
        // turns for other apps no longer match.
        if (!it->has_app && turn.app_id) {
          it->has_app = true;
          it->app_id = *turn.app_id;
        }
        joined = true;
        break;
      }
    }
    if (joined) continue;
    // At most ten threads stay open. The front one was opened first, which need not be the one
    // idle longest, because joining a thread changes its time but not its place.
    if (open.size() >= 10) open.erase(open.begin());
    open.push_back(
        OpenThread{turn.app_id.has_value(), turn.app_id.value_or(0), turn.prompt_id, turn.started_at});
  }
  return {};
}

Result<void> rename_design_systems(Connection& db) {
  for (const auto& [old_id, new_id] : kRetiredDesignSystems)
    TRY_VOID(execute_sql(db, "UPDATE apps SET design_system = ?2 WHERE design_system = ?1",
                         {cell_text(std::string(old_id)), cell_text(std::string(new_id))}));
  return {};
}

// Gives older thumbnails a rev derived from their data, the FNV-1a hash in hexadecimal, so equal
// data gets an equal rev. Only rows with a null rev are read, so revs already set stay as they
// are. The rows are fetched in full before the first update, so the query does not run over rows
// being changed.
Result<void> add_thumb_revs(Connection& db) {
  TRY_VOID(add_column(db, "app_thumbs", "rev", "TEXT"));
  TRY(rows, fetch_rows(db, "SELECT app_id, data FROM app_thumbs WHERE rev IS NULL"));
  for (const auto& row : rows) {
    TRY(app, read_int(row, 0));
    TRY(data, read_text(row, 1));
    TRY_VOID(execute_sql(db, "UPDATE app_thumbs SET rev = ?2 WHERE app_id = ?1",
                         {cell_int(app), cell_text(content_hash_hex(data))}));
  }
  return {};
}

// Puts the first request of the app a refinement came from in front of the refinement's own
// prompt. The joins lead from an app's earliest uncached request to its root request and on to the
// root's app, which must be another app of the same owner and no younger. Prompts that already
// contain the arrow are left out, so chained texts are not chained again. A null provider counts
// as '' and passes the last filter.
Result<void> chain_refined_prompts(Connection& db) {
  // Each app's first request is found in one grouped pass over the
  // requests: an old library has no index on their app, and a lookup per
  // app would grow with apps times requests.
  TRY(rows, fetch_rows(db,
                       "WITH firsts AS MATERIALIZED (SELECT app_id, owner, min(id) AS first_id FROM prompts "
                       "WHERE from_cache = 0 AND app_id IS NOT NULL GROUP BY app_id, owner) "
                       "SELECT a.id, a.prompt, f.prompt FROM firsts x "
                       "JOIN apps a ON a.id = x.app_id AND a.owner = x.owner "
                       "JOIN prompts p ON p.id = x.first_id "
                       "JOIN prompts r ON r.id = p.root_id "
                       "JOIN apps f ON f.id = r.app_id AND f.id <> a.id AND f.owner = a.owner "
                       "AND f.created_at <= a.created_at "
                       "WHERE instr(a.prompt, ' \xE2\x86\x92 ') = 0 "
                       "AND coalesce(a.provider, '') NOT IN ('shared', 'sample', 'file')"));
  for (const auto& row : rows) {
    TRY(id, read_int(row, 0));
    TRY(own, read_text(row, 1));
    TRY(root_chain, read_text(row, 2));
    // Only the first request of the root's prompt is used, so the result is the same whether or
    // not that prompt is itself a chain. Trimming both sides makes the comparison below ignore
    // outer white space.
    std::string_view head = trim_unicode_space(chain_first_request(root_chain));
    std::string_view mine = trim_unicode_space(own);
    // An empty head would add nothing, and a head equal to the app's own prompt would only repeat
    // it.
    if (head.empty() || head == mine) continue;
    std::string chain = chain_append(head, mine);
    // prompt_norm is computed from prompt, so the two are written together. The update trigger on
    // prompt carries the new text into apps_fts.
    TRY_VOID(execute_sql(db, "UPDATE apps SET prompt = ?2, prompt_norm = ?3 WHERE id = ?1",
                         {cell_int(id), cell_text(chain), cell_text(normalize_prompt(chain))}));
  }
  return {};
}

// Recomputes title, prompt and prompt_norm for each app, trashed ones included, from its recorded
// requests. init_schema runs it after the whole ladder, so the triggers made by earlier steps also
// bring apps_trgm and app_search_rows along with each update.
Result<void> rebuild_titles_and_search(Connection& db) {
  TRY(apps, fetch_rows(db, "SELECT id, title, html, prompt FROM apps"));
  // Every app's requests in one ordered pass (an old library has no index
  // on their app).
  std::unordered_map<std::int64_t, std::string> chains;
  {
    TRY(requests, fetch_rows(db,
                             "SELECT app_id, text FROM prompts WHERE app_id IS NOT NULL AND from_cache = 0 "
                             "ORDER BY app_id, id"));
    for (const auto& row : requests) {
      TRY(app, read_int(row, 0));
      TRY(text, read_text(row, 1));
      // try_emplace reports whether the app is new to the map: its first request starts the chain
      // bare and later ones get the separator in front. Ordering by id within an app makes the
      // chain follow the order in which requests were stored.
      auto [at, fresh] = chains.try_emplace(app);
      if (!fresh) at->second += kChainSeparator;
      at->second += text;
    }
  }
  for (const auto& row : apps) {
    TRY(id, read_int(row, 0));
    TRY(title, read_text(row, 1));
    TRY(html, read_text(row, 2));
    TRY(prompt, read_text(row, 3));
    auto found = chains.find(id);
    // An app with no uncached request on record keeps the prompt it has.
    std::string chain = found == chains.end() ? prompt : found->second;
    std::string shown = app_display_title(title, html, chain);
    TRY_VOID(
        execute_sql(db, "UPDATE apps SET title = ?2, prompt = ?3, prompt_norm = ?4 WHERE id = ?1",
                    {cell_int(id), cell_text(shown), cell_text(chain), cell_text(normalize_prompt(chain))}));
  }
  // Rewrites the whole index from the apps table, so the result does not depend on what the index
  // held before the updates.
  return execute_batch(db, "INSERT INTO apps_fts(apps_fts) VALUES ('rebuild');");
}

// Substring search: a trigram index over the same two columns as apps_fts,
// holding only which apps hold each trigram (no positions), so a search
// word's trigrams narrow the apps its LIKE test has to read. The live
// count of each owner's apps follows every statement that adds, trashes,
// restores, moves or deletes an app, so the library screen never counts
// the whole table.
constexpr std::string_view kSearchAndCountScript = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS apps_trgm USING fts5(
  title, prompt, content='apps', content_rowid='id', tokenize='trigram', detail='none'
);
CREATE TRIGGER IF NOT EXISTS apps_trgm_ai AFTER INSERT ON apps BEGIN
  INSERT INTO apps_trgm(rowid, title, prompt) VALUES (new.id, new.title, new.prompt);
END;
CREATE TRIGGER IF NOT EXISTS apps_trgm_ad AFTER DELETE ON apps BEGIN
  INSERT INTO apps_trgm(apps_trgm, rowid, title, prompt) VALUES ('delete', old.id, old.title, old.prompt);
END;
CREATE TRIGGER IF NOT EXISTS apps_trgm_au AFTER UPDATE OF prompt, title ON apps BEGIN
  INSERT INTO apps_trgm(apps_trgm, rowid, title, prompt) VALUES ('delete', old.id, old.title, old.prompt);
  INSERT INTO apps_trgm(rowid, title, prompt) VALUES (new.id, new.title, new.prompt);
END;
CREATE TABLE IF NOT EXISTS app_live_counts (
  owner TEXT PRIMARY KEY,
  live INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS apps_live_ai AFTER INSERT ON apps WHEN new.deleted_at IS NULL BEGIN
  INSERT INTO app_live_counts(owner, live) VALUES (new.owner, 1)
    ON CONFLICT(owner) DO UPDATE SET live = live + 1;
END;
CREATE TRIGGER IF NOT EXISTS apps_live_ad AFTER DELETE ON apps WHEN old.deleted_at IS NULL BEGIN
  UPDATE app_live_counts SET live = live - 1 WHERE owner = old.owner;
END;
CREATE TRIGGER IF NOT EXISTS apps_live_au AFTER UPDATE OF deleted_at, owner ON apps
  WHEN (old.deleted_at IS NULL) <> (new.deleted_at IS NULL) OR old.owner IS NOT new.owner BEGIN
  UPDATE app_live_counts SET live = live - 1 WHERE owner = old.owner AND old.deleted_at IS NULL;
  INSERT INTO app_live_counts(owner, live) SELECT new.owner, 1 WHERE new.deleted_at IS NULL
    ON CONFLICT(owner) DO UPDATE SET live = live + 1;
END;
)SQL";

// The triggers only see later changes, so the apps already stored are brought in separately:
// 'rebuild' fills the trigram index from apps, and reconcile_live_counts fills the counts. All of
// it sits in one step's transaction, so no app can be added in between and be missed or counted
// twice.
Result<void> add_substring_search_and_live_counts(Connection& db) {
  TRY_VOID(execute_batch(db, kSearchAndCountScript));
  TRY_VOID(execute_batch(db, "INSERT INTO apps_trgm(apps_trgm) VALUES ('rebuild');"));
  TRY_VOID(reconcile_live_counts(db));
  return {};
}

// Every added app raises the high-water mark; an app gone for good takes
// the records kept under its number with it. Trashing only marks the row,
// so these run when the app leaves for good.
constexpr std::string_view kAppNumberScript = R"SQL(
CREATE TRIGGER IF NOT EXISTS apps_high_water AFTER INSERT ON apps BEGIN
  INSERT INTO meta(owner, key, value) VALUES ('', 'app-id-high-water', new.id)
    ON CONFLICT(owner, key) DO UPDATE SET value = max(CAST(value AS INTEGER), CAST(excluded.value AS INTEGER));
END;
CREATE TRIGGER IF NOT EXISTS apps_gone_records AFTER DELETE ON apps BEGIN
  DELETE FROM meta WHERE key = 'app-shown:' || old.id;
END;
)SQL";

// The mark starts at the highest number there is (numbers given to apps
// removed before it existed are beyond knowing); records of apps already
// gone are cleared.
Result<void> keep_app_numbers(Connection& db) {
  // meta.value is text, and as text '9' sorts above '10', so the script and the statement below
  // cast both sides to INTEGER before taking the larger. Both rely on the (owner, key) primary key
  // of meta, which an older library only gets from add_owner_columns.
  TRY_VOID(execute_batch(db, kAppNumberScript));
  // With no apps, max(id) is null and no mark is written. 'app-shown:' is 10 characters long, so
  // the number starts at position 11: 'app-shown:42' gives 42, and the record goes if no app 42
  // exists.
  return execute_batch(
      db,
      "INSERT INTO meta(owner, key, value) SELECT '', 'app-id-high-water', m FROM (SELECT max(id) AS m "
      "FROM apps) WHERE m IS NOT NULL ON CONFLICT(owner, key) DO UPDATE SET value = max(CAST(value AS "
      "INTEGER), CAST(excluded.value AS "
      "INTEGER));"
      "DELETE FROM meta WHERE key LIKE 'app-shown:%' AND NOT EXISTS "
      "(SELECT 1 FROM apps WHERE id = CAST(substr(meta.key, 11) AS INTEGER));");
}

// An app gone for good also leaves its number on a list: its page's storage
// space lives outside the library, and whoever keeps it takes the list and
// clears those spaces, so no later page finds that app's data.
constexpr std::string_view kGoneListScript = R"SQL(
DROP TRIGGER IF EXISTS apps_gone_records;
CREATE TRIGGER apps_gone_records AFTER DELETE ON apps BEGIN
  DELETE FROM meta WHERE key = 'app-shown:' || old.id;
  INSERT INTO meta(owner, key, value) VALUES (old.owner, 'app-gone:' || old.id, '')
    ON CONFLICT(owner, key) DO NOTHING;
END;
)SQL";

// The trigger keeps its earlier name, so it has to be dropped first; CREATE TRIGGER IF NOT EXISTS
// would leave the body from keep_app_numbers in place. A number already on the list stays there
// once.
Result<void> list_apps_gone(Connection& db) { return execute_batch(db, kGoneListScript); }

// Finding an app by its page (an archive import asks once per page) reads
// only the apps whose page has the same length.
Result<void> add_page_length_index(Connection& db) {
  // A query can use this index only if it writes length(html) the same way and also asks for
  // deleted_at IS NULL. The step needs the owner and deleted_at columns from earlier steps.
  return execute_batch(
      db,
      "CREATE INDEX IF NOT EXISTS apps_page_length ON apps(owner, length(html)) WHERE deleted_at IS NULL;");
}

// The search's own copy of what it reads of each app: the columns its
// filters and orders use and the app's text lowered by unicode_lower, so a
// search reads one short row per candidate and lowers nothing (the title
// lowered on its own serves the message box's suggestions). The
// triggers call no function of the program's own (a connection that does
// not register unicode_lower, such as the copy upgraded on intake, must be
// able to change apps); a changed text only marks the row stale and the
// search lowers the stale rows before it reads.
constexpr std::string_view kSearchRowsScript = R"SQL(
CREATE TABLE IF NOT EXISTS app_search_rows (
  id INTEGER PRIMARY KEY,
  owner TEXT NOT NULL,
  live INTEGER NOT NULL,
  downloaded INTEGER NOT NULL,
  category TEXT,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL,
  use_count INTEGER NOT NULL,
  title TEXT NOT NULL,
  stale INTEGER NOT NULL,
  lowered_title TEXT,
  lowered TEXT
);
CREATE INDEX IF NOT EXISTS app_search_rows_stale ON app_search_rows(id) WHERE stale = 1;
CREATE TRIGGER IF NOT EXISTS app_search_rows_ai AFTER INSERT ON apps BEGIN
  DELETE FROM app_search_rows WHERE id = new.id;
  INSERT INTO app_search_rows(id, owner, live, downloaded, category, created_at, last_used_at, use_count,
    title, stale, lowered)
  VALUES (new.id, new.owner, new.deleted_at IS NULL, coalesce(new.provider = 'shared', 0), new.category,
    new.created_at, new.last_used_at, new.use_count, new.title, 1, NULL);
END;
CREATE TRIGGER IF NOT EXISTS app_search_rows_ad AFTER DELETE ON apps BEGIN
  DELETE FROM app_search_rows WHERE id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS app_search_rows_au AFTER UPDATE ON apps BEGIN
  DELETE FROM app_search_rows WHERE id = old.id AND old.id IS NOT new.id;
  UPDATE app_search_rows SET owner = new.owner, live = new.deleted_at IS NULL,
    downloaded = coalesce(new.provider = 'shared', 0), category = new.category, created_at = new.created_at,
    last_used_at = new.last_used_at, use_count = new.use_count, title = new.title,
    stale = CASE WHEN old.title IS new.title AND old.prompt IS new.prompt THEN stale ELSE 1 END,
    lowered = CASE WHEN old.title IS new.title AND old.prompt IS new.prompt THEN lowered END,
    lowered_title = CASE WHEN old.title IS new.title AND old.prompt IS new.prompt THEN lowered_title END
  WHERE id = new.id;
  INSERT INTO app_search_rows(id, owner, live, downloaded, category, created_at, last_used_at, use_count,
    title, stale, lowered)
  SELECT new.id, new.owner, new.deleted_at IS NULL, coalesce(new.provider = 'shared', 0), new.category,
    new.created_at, new.last_used_at, new.use_count, new.title, 1, NULL
  WHERE NOT EXISTS (SELECT 1 FROM app_search_rows WHERE id = new.id);
END;
)SQL";

// Copies each app, trashed ones too with live 0, and marks every row stale with no lowered text,
// so no lowering is done during the upgrade. Emptying the table first lets the step run again over
// rows left by an earlier pass, which would otherwise collide on id.
Result<void> add_search_rows(Connection& db) {
  TRY_VOID(execute_batch(db, kSearchRowsScript));
  return execute_batch(db,
                       "DELETE FROM app_search_rows;"
                       "INSERT INTO app_search_rows(id, owner, live, downloaded, category, created_at, "
                       "last_used_at, use_count, title, stale, lowered) "
                       "SELECT id, owner, deleted_at IS NULL, coalesce(provider = 'shared', 0), category, "
                       "created_at, last_used_at, use_count, title, 1, NULL FROM apps;");
}

// One rung of the upgrade. The number is also the version recorded once the step has committed,
// except in an upgrade from version 1.
struct Step {
  int below;  // runs when the stored version is below this
  // Called inside an open transaction with the version written after it, so a body neither begins
  // or commits a transaction nor sets user_version itself.
  std::function<Result<void>(Connection&)> run;
  // For steps that drop and recreate tables. With foreign keys on, DROP TABLE first deletes the
  // table's rows, and that would set off ON DELETE actions in the tables that refer to it.
  bool foreign_keys_off = false;
};

// The order matters, since later steps read what earlier ones add: the second-window step needs
// html2, and the live counts need both owner and deleted_at. No step is numbered 14, so a library
// at 13 goes straight to 15. A new step goes at the end with a higher number, and kSchemaVersion
// must reach that number, or the step would run again on each open.
std::vector<Step> ladder() {
  // The returned function outlives this call and holds only views of the names. That works because
  // the arguments are string literals, which last as long as the program; a temporary string would
  // dangle.
  auto column = [](std::string_view table, std::string_view name, std::string_view type) {
    return [=](Connection& db) { return add_column(db, table, name, type); };
  };
  return {
      {7,
       [](Connection& db) {
         // Null means the app is not in the trash, so apps from before this step all count as
         // live.
         return add_app_columns(db, {{"deleted_at", "INTEGER"}});
       }},
      {8,
       [](Connection& db) {
         // These columns only feed the next step, which moves their contents into app_windows and
         // layout.
         return add_app_columns(db, {{"html2", "TEXT"}, {"title2", "TEXT"}, {"split", "INTEGER"}});
       }},
      {9, migrate_second_window},
      {10, column("apps", "language", "TEXT")},
      {11, column("apps", "public", "INTEGER NOT NULL DEFAULT 0")},
      {12, column("apps", "anon_readable", "INTEGER NOT NULL DEFAULT 0")},
      {13, column("apps", "category", "TEXT")},
      {15, add_owner_columns, true},
      {16, column("apps", "citations", "TEXT")},
      {17, add_prompt_roots},
      {18,
       [](Connection& db) {
         // The columns allow null, so turns recorded before this step stay distinguishable from
         // turns with an empty value. The same holds for the other text columns added to turns
         // below.
         return add_turns_columns(
             db, {{"system_prompt", "TEXT"}, {"prompt_sections", "TEXT"}, {"prompt_hash", "TEXT"}});
       }},
      {19,
       [](Connection& db) {
         return add_turns_columns(db, {{"prompt_misses", "TEXT"}, {"tools_unused", "TEXT"}});
       }},
      {20, column("vfiles", "folder_id", "INTEGER REFERENCES vfolders(id) ON DELETE CASCADE")},
      {21, add_apps_prompts_public},
      {22, column("apps", "design_system", "TEXT")},
      {23, rename_design_systems},
      {24, add_thumb_revs},
      {25, chain_refined_prompts},
      {26, column("apps", "description", "TEXT")},
      {27, column("apps", "completed", "INTEGER NOT NULL DEFAULT 0")},
      {28,
       [](Connection& db) {
         return add_turns_columns(db, {{"tools_offered", "TEXT"}, {"tools_called", "TEXT"}});
       }},
      {29,
       [](Connection& db) {
         return add_turns_columns(db, {{"tools_granted", "TEXT"}, {"tool_requests", "TEXT"}});
       }},
      {30, add_substring_search_and_live_counts},
      {31, keep_app_numbers},
      {32, add_page_length_index},
      {33, add_search_rows},
      {34, list_apps_gone},
  };
}

Result<void> set_version(Connection& db, std::int64_t version) {
  return execute_batch(db, "PRAGMA user_version = " + std::to_string(version) + ";");
}

// One step, committed with the version it reaches; rolled back whole when it
// fails.
Result<void> run_step(Connection& db, const std::function<Result<void>(Connection&)>& body,
                      std::int64_t reached, bool foreign_keys_off) {
  if (foreign_keys_off) TRY_VOID(execute_batch(db, "PRAGMA foreign_keys = OFF;"));
  Result<void> outcome = [&]() -> Result<void> {
    TRY(tx, TransactionGuard::begin(db));
    TRY_VOID(body(db));
    TRY_VOID(set_version(db, reached));
    return tx.commit();
  }();
  if (foreign_keys_off) {
    auto on = execute_batch(db, "PRAGMA foreign_keys = ON;");
    // The step's own error is the more useful one and wins. A failure to turn foreign keys back on
    // is reported only when the step itself succeeded, in which case its changes are already
    // committed.
    if (outcome && !on) return on;
  }
  return outcome;
}

// Runs on each open. A category that already exists keeps its stored position, and a default one
// that is absent is added again. Positions count from 1, so the entry at index 0 gets 1.
Result<void> seed_categories(Connection& db) {
  for (std::size_t i = 0; i < kDefaultCategories.size(); ++i)
    TRY_VOID(execute_sql(
        db, "INSERT OR IGNORE INTO categories(id, position) VALUES (?1, ?2)",
        {cell_text(std::string(kDefaultCategories[i])), cell_int(static_cast<std::int64_t>(i + 1))}));
  return {};
}

// Serves owner() in SQL. The cell is read at each call, so changing its owner takes effect in
// later calls without registering the function again. The lock is held only for the copy, not
// while SQLite takes the result.
void owner_function(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* cell = static_cast<std::shared_ptr<OwnerCell>*>(sqlite3_user_data(ctx));
  std::string owner;
  {
    std::lock_guard lock((*cell)->mutex);
    owner = (*cell)->owner;
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy at once, which is needed because the local
  // string is gone when this function returns.
  sqlite3_result_text64(ctx, owner.data(), owner.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Serves unicode_lower(text) in SQL. Null, numbers and blobs are an error and not converted, and
// so is text that is not valid UTF-8, so the statement calling it fails visibly and does not go on
// with a wrong value.
void unicode_lower_function(sqlite3_context* ctx, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "unicode_lower takes a text argument", -1);
    return;
  }
  auto* p = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  // The length is asked for after sqlite3_value_text, because that call may convert the value to
  // UTF-8 and the byte count must describe the converted text. Using the count also keeps text
  // with an embedded zero byte whole.
  int n = sqlite3_value_bytes(args[0]);
  auto lowered = unicode_lower(std::string_view(p ? p : "", static_cast<std::size_t>(n)));
  if (!lowered) {
    sqlite3_result_error(ctx, "unicode_lower: the text is not valid UTF-8", -1);
    return;
  }
  sqlite3_result_text64(ctx, lowered->data(), lowered->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

// Builds a bracketed SQL expression for the next app number: the larger of the highest id in apps
// and the high-water mark, plus one. With app 7 as the highest left and a mark of 9 it gives 10,
// so the numbers of removed apps 8 and 9 are not handed out again. Each part is wrapped in
// coalesce because the two-argument max is null if either side is, so an empty library gives 1.
// The schema name is inserted unquoted and must be a plain identifier.
std::string next_app_id_sql(std::string_view schema) {
  const std::string s(schema);
  return "(SELECT max(coalesce((SELECT max(id) FROM " + s +
         ".apps), 0), coalesce((SELECT CAST(value AS "
         "INTEGER) FROM " +
         s + ".meta WHERE owner = '' AND key = '" + std::string(kAppHighWaterKey) + "'), 0)) + 1)";
}

Result<std::int64_t> schema_version(Connection& db) { return query_int(db, "PRAGMA user_version"); }

// Compares the stored counts with a fresh count and rewrites them only if some owner differs;
// returns true when it did. The full join also finds owners present on one side only, and the
// coalesce treats the absent side as 0, so a kept row of 0 for an owner with no live apps is not a
// difference. The main prefix keeps it to this library's own tables when another database is
// attached.
Result<bool> reconcile_live_counts(Connection& db) {
  TRY(stale,
      query_int(
          db,
          "SELECT count(*) FROM (SELECT owner, count(*) AS live FROM main.apps WHERE deleted_at IS NULL "
          "GROUP BY owner) AS real FULL JOIN main.app_live_counts AS kept USING (owner) "
          "WHERE coalesce(real.live, 0) <> coalesce(kept.live, 0)"));
  if (stale == 0) return false;
  // The delete and the refill belong together; add_substring_search_and_live_counts calls this
  // inside its step's transaction, so both take effect at once.
  TRY_VOID(
      execute_batch(db,
                    "DELETE FROM main.app_live_counts;"
                    "INSERT INTO main.app_live_counts(owner, live) SELECT owner, count(*) FROM main.apps "
                    "WHERE deleted_at IS NULL GROUP BY owner;"));
  return true;
}

Result<void> register_library_functions(Connection& db, std::shared_ptr<OwnerCell> cell) {
  // SQLite stores a bare pointer, so the shared_ptr itself is put on the heap and SQLite owns it
  // from here. It calls the deleter when the function is replaced or the connection closes, and
  // also when the registration fails, so the error path below must not delete it again.
  auto* holder = new std::shared_ptr<OwnerCell>(std::move(cell));
  int rc =
      sqlite3_create_function_v2(db.raw(), "owner", 0, SQLITE_UTF8, holder, owner_function, nullptr, nullptr,
                                 [](void* p) { delete static_cast<std::shared_ptr<OwnerCell>*>(p); });
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db.raw()));
  // unicode_lower gives the same result for the same text, and the flag tells SQLite so. owner()
  // is registered without it because its answer changes with the cell.
  rc = sqlite3_create_function_v2(db.raw(), "unicode_lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                  unicode_lower_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db.raw()));
  return {};
}

Result<void> init_schema(Connection& db) {
  // A library from a newer program is neither opened nor changed: reading it
  // with this schema could lose what the newer one keeps.
  TRY(stored, schema_version(db));
  if (stored > kSchemaVersion) return fail(std::string(kNewerLibraryText));

  TRY_VOID(fetch_rows(db, "PRAGMA journal_mode = WAL"));  // the answer is not checked
  // Apart from the journal mode these settings belong to the connection, so they are set on each
  // open. A negative cache_size counts in KiB, here about 64 MB, and the journal limit is 64 MiB.
  TRY_VOID(execute_batch(db,
                         "PRAGMA synchronous = NORMAL;"
                         "PRAGMA foreign_keys = ON;"
                         "PRAGMA journal_size_limit = 67108864;"
                         "PRAGMA cache_size = -64000;"));

  // Has to be asked before kCreateScript runs, since that creates the table and would hide that it
  // was absent.
  TRY(fts_rows, fetch_rows(db, "SELECT 1 FROM sqlite_master WHERE name = 'apps_fts'"));
  bool fts_existed = !fts_rows.empty();
  TRY_VOID(execute_batch(db, kCreateScript));
  // An older library without the search index gets one that covers its apps.
  if (!fts_existed && stored > 0)
    TRY_VOID(execute_batch(db, "INSERT INTO apps_fts(apps_fts) VALUES ('rebuild');"));

  // A library at version 1 also has its titles and chains rebuilt at the end;
  // its steps keep the stored version at 1 until that rebuild commits, so an
  // interrupted upgrade starts over instead of skipping the rebuild.
  bool rebuild = stored == 1;
  for (const auto& step : ladder()) {
    // A library at 24 starts with the step numbered 25, and a new one at 0 runs every step, most
    // of which find their column already there or no rows to change.
    if (step.below <= stored) continue;
    std::int64_t reached = rebuild ? stored : step.below;
    TRY_VOID(run_step(db, step.run, reached, step.foreign_keys_off));
  }
  // Only this step moves a version 1 library on, straight to kSchemaVersion. Until it commits, the
  // steps before it may be repeated on the next open and so must stand being run again.
  if (rebuild) TRY_VOID(run_step(db, rebuild_titles_and_search, kSchemaVersion, false));

  TRY_VOID(execute_batch(db, kLateIndexScript));
  // The library screen's orders have indexes of their own, added to any
  // library this program opens without changing its version.
  TRY_VOID(create_listing_indexes(db));
  TRY_VOID(seed_categories(db));
  // Reached only when everything above has succeeded. It stamps the current version even when no
  // step ran.
  return set_version(db, kSchemaVersion);
}

}  // namespace doskel::store
