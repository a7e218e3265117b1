// Opening a library written at version 5 with 30,000 apps, requests and
// turns (every second turn a follow-up of the one before): the whole
// upgrade ladder runs, request threads are rebuilt from the turns and
// every app's first request is looked at for a request chain. Reported
// against the baseline of opening the same rows in a library already at
// the current version.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/sqlite/connection.hpp"
#include "base/error.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace doskel;
using namespace doskel::store;

// Builds an old library through a bare Connection, times SqliteStore::open on it, then copies the
// upgraded file and times opening the copy. The order matters, since the first open is what turns
// the file into the baseline's input. open_seconds also checks each opened library, so a fast but
// incomplete upgrade cannot pass as a result. Failures travel as exceptions to one handler in the
// benchmark, which marks the run as failed and still reaches the cleanup.
constexpr std::int64_t kRows = 30'000;

// The tables of a library at version 5.
constexpr const char* kVersionFiveSchema = R"SQL(
CREATE TABLE categories (id TEXT PRIMARY KEY, position INTEGER NOT NULL);
CREATE TABLE apps (id INTEGER PRIMARY KEY, prompt TEXT NOT NULL, prompt_norm TEXT NOT NULL, title TEXT NOT NULL,
  html TEXT NOT NULL, provider TEXT, model TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL, use_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE prompts (id INTEGER PRIMARY KEY, text TEXT NOT NULL,
  app_id INTEGER REFERENCES apps(id) ON DELETE SET NULL, from_cache INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE app_versions (id INTEGER PRIMARY KEY, app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
  version INTEGER NOT NULL, kind TEXT NOT NULL, request TEXT NOT NULL, prompt TEXT NOT NULL, title TEXT NOT NULL,
  html TEXT NOT NULL, html_bytes INTEGER NOT NULL, sha256 TEXT NOT NULL, lines_added INTEGER NOT NULL,
  lines_removed INTEGER NOT NULL, provider TEXT, model TEXT, restored_from INTEGER, created_at INTEGER NOT NULL,
  UNIQUE (app_id, version));
CREATE TABLE app_windows (app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE, idx INTEGER NOT NULL,
  title TEXT NOT NULL, html TEXT NOT NULL, PRIMARY KEY (app_id, idx));
CREATE TABLE app_thumbs (app_id INTEGER PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE, data TEXT NOT NULL);
CREATE TABLE allowed_hosts (host TEXT NOT NULL, created_at INTEGER NOT NULL, PRIMARY KEY (host));
CREATE TABLE folders (name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (name));
CREATE TABLE meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key));
CREATE TABLE connectors (id TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, updated_at INTEGER NOT NULL,
  PRIMARY KEY (id));
CREATE TABLE connector_values (connector TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,
  secret INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (connector, key),
  FOREIGN KEY (connector) REFERENCES connectors(id) ON DELETE CASCADE);
CREATE TABLE connector_plugins (id TEXT NOT NULL, hash TEXT NOT NULL, approved_at INTEGER NOT NULL,
  PRIMARY KEY (id));
CREATE TABLE turns (id INTEGER PRIMARY KEY, prompt_id INTEGER REFERENCES prompts(id) ON DELETE SET NULL,
  app_id INTEGER REFERENCES apps(id) ON DELETE SET NULL, provider TEXT, model TEXT, effort TEXT,
  source TEXT NOT NULL, fresh INTEGER NOT NULL, outcome TEXT NOT NULL, started_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL, wait_ms INTEGER NOT NULL, lookup_ms INTEGER NOT NULL, first_token_ms INTEGER,
  steps INTEGER NOT NULL, tool_calls INTEGER NOT NULL, renders INTEGER NOT NULL, html_bytes INTEGER NOT NULL,
  input_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, cache_read INTEGER NOT NULL,
  cache_write INTEGER NOT NULL);
CREATE TABLE vfiles (id INTEGER PRIMARY KEY, name TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT NULL,
  sha256 TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', tags TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '', source_path TEXT, original_modified_at INTEGER, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, last_opened_at INTEGER, open_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE vfile_data (file_id INTEGER PRIMARY KEY REFERENCES vfiles(id) ON DELETE CASCADE, data BLOB NOT NULL);
PRAGMA user_version = 5;
)SQL";

// Turns a failed Result into an exception whose text starts with the step's name, such as "begin:
// " and then the error's message. A successful value is ignored.
template <class T>
void check(const Result<T>& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message);
}

// kRows apps, each with its request and a turn; an odd app's turn is a
// follow-up (not fresh) a minute after the one before.
void add_rows(Connection& db) {
  // One transaction holds all 90,000 inserts. Without it SQLite would commit each statement on its
  // own, and filling the library would take far longer.
  check(execute_batch(db, "BEGIN"), "begin");
  for (std::int64_t i = 1; i <= kRows; ++i) {
    // Odd and even rows differ in wording as well as in the fresh flag: row 2 is "an app number 2"
    // with fresh 1, and row 3 is "make it number 3" with fresh 0, a follow-up of row 2. Row 1 has
    // no turn before it.
    std::string text = (i % 2 ? "make it number " : "an app number ") + std::to_string(i);
    // Times rise by 60 per row, from 1,600,000,060 for row 1 to 1,601,800,000 for row 30,000, so
    // time order and id order agree.
    std::int64_t time = 1'600'000'000 + i * 60;
    check(execute_sql(db,
                      "INSERT INTO apps(id, prompt, prompt_norm, title, html, provider, model, created_at, "
                      "updated_at, last_used_at) VALUES (?1, ?2, ?2, ?3, '<p>app</p>', 'anthropic', 'm', ?4, "
                      "?4, ?4)",
                      {cell_int(i), cell_text(text), cell_text("App " + std::to_string(i)), cell_int(time)}),
          "app");
    // ?1 is both the request's id and its app's id, so app, request and turn i belong together.
    // The app goes in first because app_id refers to it.
    check(execute_sql(db, "INSERT INTO prompts(id, text, app_id, created_at) VALUES (?1, ?2, ?1, ?3)",
                      {cell_int(i), cell_text(text), cell_int(time)}),
          "request");
    check(execute_sql(
              db,
              "INSERT INTO turns(prompt_id, app_id, source, fresh, outcome, started_at, duration_ms, "
              "wait_ms, lookup_ms, steps, tool_calls, renders, html_bytes, input_tokens, output_tokens, "
              "cache_read, cache_write) VALUES (?1, ?1, 'model', ?2, 'ok', ?3, 900, 0, 5, 1, 0, 1, 40, "
              "100, 50, 0, 0)",
              {cell_int(i), cell_int(i % 2 ? 0 : 1), cell_int(time)}),
          "turn");
  }
  check(execute_batch(db, "COMMIT"), "commit");
}

// Returns the seconds spent in SqliteStore::open alone. The clock stops before the result is
// checked and the verifying queries run, so they add nothing to the figure. The store is local and
// is let go on return, before the caller copies the file.
double open_seconds(const fs::path& path) {
  auto started = std::chrono::steady_clock::now();
  auto store = SqliteStore::open(path.string());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!store) throw std::runtime_error(store.error().message);
  auto db = (*store)->lock_connection();
  auto version = query_int(db.db(), "PRAGMA user_version");
  // The version 5 apps table has no owner column, so this query succeeds only if the upgrade added
  // one, and it counts kRows only if every app has an empty owner.
  auto apps = query_int(db.db(), "SELECT count(*) FROM apps WHERE owner = ''");
  if (!version || *version != kSchemaVersion || !apps || *apps != kRows)
    throw std::runtime_error("the library was not brought to the current version whole");
  return seconds;
}

void BM_OpenVersionFiveLibraryOf30000Rows(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "doskel-upgrade-bench-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer. On
  // failure nothing has been created, and returning early skips no cleanup.
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  fs::path dir = pattern;
  // Both live outside the try block so that the counters can read them after a failure, when a
  // figure not yet measured is still 0.
  double seconds = 0;
  double baseline = 0;
  try {
    for (auto _ : state) {
      fs::path old = dir / "old" / "library.sqlite";
      fs::create_directories(old.parent_path());
      {
        // The block ends this connection before the timed open, so the writer's handle is gone
        // when the upgrade starts.
        auto db = Connection::open(old.string());
        if (!db) throw std::runtime_error(db.error().message);
        check(execute_batch(*db, kVersionFiveSchema), "schema");
        add_rows(*db);
      }
      seconds = open_seconds(old);
      // The same rows, now at the current version: opening runs no step.
      fs::path current = dir / "current" / "library.sqlite";
      fs::create_directories(current.parent_path());
      // Must follow open_seconds(old): a copy made earlier would still be at version 5, and the
      // baseline would time the upgrade a second time.
      fs::copy_file(old, current);
      baseline = open_seconds(current);
      // Reports only the upgrading open as the round's time, leaving out the filling, the copy and
      // the baseline.
      state.SetIterationTime(seconds);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["open_seconds"] = seconds;
  state.counters["baseline_current_version_open_seconds"] = baseline;
  // The baseline stays 0 if a step before it failed, and the test avoids dividing by it. With 3 s
  // against 0.1 s the ratio is 30.
  state.counters["ratio_to_current_version_open"] = baseline > 0 ? seconds / baseline : 0;
  fs::remove_all(dir);
}

// A single iteration is required: the paths are fixed within the run, so a second pass would find
// the tables already created and the copy's target already there. UseManualTime makes the
// benchmark take its time from SetIterationTime.
BENCHMARK(BM_OpenVersionFiveLibraryOf30000Rows)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace
