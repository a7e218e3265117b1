// Adding another library file to the owner's library. The file is copied to
// a private temporary file through SQLite (the person's file is only read),
// the copy is checked and brought to the current schema under a time limit,
// and then attached to the library connection and copied over row by row
// inside one transaction under a second limit. Rows travel from table to
// table inside SQLite; only ids and the keys of the duplicate tests pass
// through here. The duplicate tests look their keys up in hash tables built
// once per merge, so a merge grows with the rows of the file and the
// library, not with their product.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/diagnostics.hpp"
#include "base/error.hpp"
#include "base/sha256.hpp"
#include "base/try.hpp"
#include "store/sqlite/library_intake.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

using Clock = std::chrono::steady_clock;

// The bytes of a cell with its kind, as SQL equality sees it: an integral
// real equals the integer.
void append_key(std::string& key, const CellValue& cell) {
  if (auto* d = std::get_if<double>(&cell)) {
    if (std::nearbyint(*d) == *d && std::fabs(*d) < 9.0e18) {
      append_key(key, cell_int(static_cast<std::int64_t>(*d)));
      return;
    }
  }
  std::string bytes;
  char kind = 'n';
  if (auto* i = std::get_if<std::int64_t>(&cell)) {
    kind = 'i';
    bytes.assign(reinterpret_cast<const char*>(i), sizeof *i);
  } else if (auto* d = std::get_if<double>(&cell)) {
    kind = 'r';
    bytes.assign(reinterpret_cast<const char*>(d), sizeof *d);
  } else if (auto* t = std::get_if<std::string>(&cell)) {
    kind = 't';
    bytes = *t;
  } else if (auto* b = std::get_if<std::vector<std::uint8_t>>(&cell)) {
    kind = 'b';
    bytes.assign(b->begin(), b->end());
  }
  key += kind;
  key += std::to_string(bytes.size());
  key += ':';
  key += bytes;
}

std::string cells_key(std::initializer_list<CellValue> cells) {
  std::string key;
  for (const auto& cell : cells) append_key(key, cell);
  return key;
}

std::size_t cells_hash(std::initializer_list<CellValue> cells) {
  return std::hash<std::string>{}(cells_key(cells));
}

// Library rows by the hash of their duplicate key, lowest id first; a hit
// is confirmed in SQL, so a hash collision never merges two rows.
using KeyIndex = std::unordered_map<std::size_t, std::vector<std::int64_t>>;

struct MergeCounts {
  std::int64_t apps = 0, versions = 0, prompts = 0, turns = 0, files = 0, connectors = 0;
  bool connectors_skipped = false;
};

nlohmann::json report(const MergeCounts& c) {
  return nlohmann::json{{"apps", c.apps},
                        {"versions", c.versions},
                        {"prompts", c.prompts},
                        {"turns", c.turns},
                        {"files", c.files},
                        {"connectors", c.connectors},
                        {"connectors_skipped", c.connectors_skipped}};
}

using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

CellValue mapped(const IdMap& map, std::optional<std::int64_t> id) {
  if (!id) return cell_null();
  auto it = map.find(*id);
  return it == map.end() ? cell_null() : cell_int(it->second);
}

class Merger {
 public:
  Merger(Connection& db, Clock::time_point deadline) : db_(db), deadline_(deadline) {}

  Result<MergeCounts> run() {
    TRY(tx, TransactionGuard::begin(db_));
    TRY_VOID(apps_then_search_indexes());
    TRY_VOID(versions());
    TRY_VOID(windows());
    TRY_VOID(prompts());
    TRY_VOID(prompt_links());
    TRY_VOID(turns());
    TRY_VOID(folders());
    TRY_VOID(files());
    TRY_VOID(connectors());
    TRY(corrected, reconcile_live_counts(db_));
    if (corrected) log_line("merge_library: the kept count of apps did not match the apps and was recounted");
    TRY_VOID(tx.commit());
    return counts_;
  }

 private:
  Result<void> in_time() const {
    if (Clock::now() >= deadline_) return fail(std::string(kTooMuchText));
    return {};
  }

  // The search indexes' insert triggers would index each added app on its
  // own, each index row by row; inside the merge's transaction they are
  // set aside, and the added apps (every id above the library's highest)
  // are indexed in one pass per index before any later step can change
  // them. A failure rolls the triggers back with everything else.
  Result<void> apps_then_search_indexes() {
    TRY(highest, query_int(db_, "SELECT coalesce(max(id), 0) FROM main.apps"));
    if (highest == std::numeric_limits<std::int64_t>::max()) return apps();
    struct Index {
      const char* trigger;
      const char* fill;
    };
    const Index indexes[] = {
        {"apps_ai",
         "INSERT INTO main.apps_fts(rowid, prompt, title) SELECT id, prompt, title FROM main.apps "
         "WHERE id > ?1"},
        {"apps_trgm_ai",
         "INSERT INTO main.apps_trgm(rowid, title, prompt) SELECT id, title, prompt FROM "
         "main.apps WHERE id > ?1"},
    };
    std::vector<std::pair<const Index*, std::string>> set_aside;
    for (const auto& index : indexes) {
      TRY(rows, fetch_rows(db_, "SELECT sql FROM main.sqlite_master WHERE type = 'trigger' AND name = ?1",
                           {cell_text(index.trigger)}));
      if (rows.empty()) continue;
      TRY(sql, read_text(rows.front(), 0));
      TRY_VOID(execute_batch(db_, std::string("DROP TRIGGER main.") + index.trigger + ";"));
      set_aside.emplace_back(&index, std::move(sql));
    }
    TRY_VOID(apps());
    for (const auto& [index, sql] : set_aside) {
      TRY_VOID(execute_sql(db_, index->fill, {cell_int(highest)}));
      TRY_VOID(execute_batch(db_, sql + ";"));
    }
    return {};
  }

  // Apps the library lacks, with every attribute and the thumbnail; an app
  // equal in creation time, request chain and page is the library's own.
  Result<void> apps() {
    KeyIndex library;
    {
      TRY(own, RowCursor::prepare(db_,
                                  "SELECT id, created_at, prompt FROM main.apps WHERE owner = owner() "
                                  "ORDER BY id"));
      for (;;) {
        TRY(more, own.next());
        if (!more) break;
        library[cells_hash({own.cell(1), own.cell(2)})].push_back(*own.integer(0));
      }
    }
    TRY(rows, RowCursor::prepare(db_, "SELECT id, created_at, prompt FROM import.apps ORDER BY id"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      TRY_VOID(in_time());
      auto id = rows.integer(0);
      if (!id) continue;
      std::size_t key = cells_hash({rows.cell(1), rows.cell(2)});
      std::optional<std::int64_t> existing;
      if (auto hit = library.find(key); hit != library.end()) {
        for (std::int64_t candidate : hit->second) {
          TRY(same, fetch_rows(db_,
                               "SELECT 1 FROM main.apps a, import.apps f WHERE a.id = ?1 AND f.id = ?2 "
                               "AND a.created_at = f.created_at AND a.prompt = f.prompt AND a.html = f.html",
                               {cell_int(candidate), cell_int(*id)}));
          if (!same.empty()) {
            existing = candidate;
            break;
          }
        }
      }
      if (existing) {
        app_map_[*id] = *existing;
        continue;
      }
      TRY(added,
          insert_sql(db_,
                     "INSERT INTO main.apps(id, owner, prompt, prompt_norm, title, html, provider, "
                     "model, created_at, updated_at, last_used_at, use_count, deleted_at, layout, "
                     "language, category, citations, design_system, description, completed) "
                     "SELECT " +
                         next_app_id_sql("main") +
                         ", owner(), prompt, prompt_norm, title, html, provider, model, created_at, "
                         "updated_at, last_used_at, use_count, deleted_at, layout, language, category, "
                         "citations, design_system, description, completed FROM import.apps WHERE id = ?1",
                     {cell_int(*id)}));
      TRY_VOID(execute_sql(db_,
                           "INSERT INTO main.app_thumbs(app_id, data, rev) "
                           "SELECT ?1, data, rev FROM import.app_thumbs WHERE app_id = ?2",
                           {cell_int(added), cell_int(*id)}));
      library[key].push_back(added);
      app_map_[*id] = added;
      new_apps_.insert(*id);
      ++counts_.apps;
    }
  }

  std::optional<std::int64_t> new_app(std::optional<std::int64_t> file_id) const {
    if (!file_id || !new_apps_.count(*file_id)) return std::nullopt;
    return app_map_.at(*file_id);
  }

  // Each version's page must still be the one its hash and size were
  // taken of: a file damaged where SQLite's check cannot see would bring
  // garbage in under the saved version's name.
  Result<void> versions() {
    TRY(rows, RowCursor::prepare(db_,
                                 "SELECT id, app_id, html, html_bytes, sha256 FROM import.app_versions "
                                 "ORDER BY app_id, version"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      auto app = new_app(rows.integer(1));
      if (!app) continue;
      TRY_VOID(in_time());
      const CellValue page = rows.cell(2);
      const CellValue stated = rows.cell(4);
      const auto* html = std::get_if<std::string>(&page);
      const auto* hash = std::get_if<std::string>(&stated);
      auto bytes = rows.integer(3);
      if (!html || !hash || !bytes || *bytes != static_cast<std::int64_t>(html->size()) ||
          sha256_hex(*html) != *hash)
        return fail(std::string(kNotLibraryText));
      TRY_VOID(
          execute_sql(db_,
                      "INSERT INTO main.app_versions(app_id, version, kind, request, prompt, title, html, "
                      "html_bytes, sha256, lines_added, lines_removed, provider, model, restored_from, "
                      "created_at, deleted_at) "
                      "SELECT ?1, version, kind, request, prompt, title, html, html_bytes, sha256, "
                      "lines_added, lines_removed, provider, model, restored_from, created_at, deleted_at "
                      "FROM import.app_versions WHERE id = ?2",
                      {cell_int(*app), rows.cell(0)}));
      ++counts_.versions;
    }
  }

  Result<void> windows() {
    TRY(rows, RowCursor::prepare(db_, "SELECT app_id, idx FROM import.app_windows"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      auto app = new_app(rows.integer(0));
      if (!app) continue;
      TRY_VOID(
          execute_sql(db_,
                      "INSERT INTO main.app_windows(app_id, idx, title, html) "
                      "SELECT ?1, idx, title, html FROM import.app_windows WHERE app_id = ?2 AND idx = ?3",
                      {cell_int(*app), rows.cell(0), rows.cell(1)}));
    }
  }

  Result<void> prompts() {
    KeyIndex library;
    {
      TRY(own, RowCursor::prepare(db_,
                                  "SELECT id, text, created_at FROM main.prompts WHERE owner = owner() "
                                  "ORDER BY id"));
      for (;;) {
        TRY(more, own.next());
        if (!more) break;
        library[cells_hash({own.cell(1), own.cell(2)})].push_back(*own.integer(0));
      }
    }
    TRY(rows, RowCursor::prepare(db_, "SELECT id, app_id, text, created_at FROM import.prompts ORDER BY id"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      TRY_VOID(in_time());
      auto id = rows.integer(0);
      if (!id) continue;
      std::size_t key = cells_hash({rows.cell(2), rows.cell(3)});
      std::optional<std::int64_t> existing;
      if (auto hit = library.find(key); hit != library.end()) {
        for (std::int64_t candidate : hit->second) {
          TRY(same, fetch_rows(db_,
                               "SELECT 1 FROM main.prompts p, import.prompts f WHERE p.id = ?1 AND f.id = ?2 "
                               "AND p.text = f.text AND p.created_at = f.created_at",
                               {cell_int(candidate), cell_int(*id)}));
          if (!same.empty()) {
            existing = candidate;
            break;
          }
        }
      }
      if (existing) {
        prompt_map_[*id] = *existing;
        continue;
      }
      TRY(added,
          insert_sql(db_,
                     "INSERT INTO main.prompts(owner, text, app_id, from_cache, created_at) "
                     "SELECT owner(), text, ?2, from_cache, created_at FROM import.prompts WHERE id = ?1",
                     {cell_int(*id), mapped(app_map_, rows.integer(1))}));
      library[key].push_back(added);
      prompt_map_[*id] = added;
      ++counts_.prompts;
    }
  }

  // A library request that already belongs to a thread keeps its root.
  Result<void> prompt_links() {
    TRY(rows, RowCursor::prepare(db_, "SELECT id, root_id FROM import.prompts WHERE root_id IS NOT NULL"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      CellValue id = mapped(prompt_map_, rows.integer(0));
      CellValue root = mapped(prompt_map_, rows.integer(1));
      if (std::holds_alternative<CellNull>(id) || std::holds_alternative<CellNull>(root)) continue;
      TRY_VOID(execute_sql(db_, "UPDATE main.prompts SET root_id = ?2 WHERE id = ?1 AND root_id IS NULL",
                           {id, root}));
    }
  }

  // A turn equal in start, duration, output and source is already there.
  Result<void> turns() {
    std::unordered_set<std::string> library;
    {
      TRY(own, RowCursor::prepare(db_,
                                  "SELECT started_at, duration_ms, output_tokens, source FROM main.turns "
                                  "WHERE owner = owner()"));
      for (;;) {
        TRY(more, own.next());
        if (!more) break;
        library.insert(cells_key({own.cell(0), own.cell(1), own.cell(2), own.cell(3)}));
      }
    }
    TRY(rows,
        RowCursor::prepare(db_,
                           "SELECT id, prompt_id, app_id, started_at, duration_ms, output_tokens, source "
                           "FROM import.turns ORDER BY id"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      TRY_VOID(in_time());
      CellValue id = rows.cell(0);
      // Keys the library would not find equal in SQL (a NULL) are never
      // duplicates.
      bool comparable = true;
      for (int i = 3; i <= 6; ++i) comparable = comparable && !std::holds_alternative<CellNull>(rows.cell(i));
      std::string key = cells_key({rows.cell(3), rows.cell(4), rows.cell(5), rows.cell(6)});
      if (comparable && library.count(key)) continue;
      TRY_VOID(execute_sql(
          db_,
          "INSERT INTO main.turns(owner, prompt_id, app_id, provider, model, effort, source, fresh, outcome, "
          "started_at, duration_ms, wait_ms, lookup_ms, first_token_ms, steps, tool_calls, renders, "
          "html_bytes, "
          "input_tokens, output_tokens, cache_read, cache_write, system_prompt, prompt_sections, "
          "prompt_hash, "
          "prompt_misses, tools_unused, tools_offered, tools_called, tools_granted, tool_requests) "
          "SELECT owner(), ?2, ?3, provider, model, effort, source, fresh, outcome, started_at, duration_ms, "
          "wait_ms, lookup_ms, first_token_ms, steps, tool_calls, renders, html_bytes, input_tokens, "
          "output_tokens, cache_read, cache_write, system_prompt, prompt_sections, prompt_hash, "
          "prompt_misses, "
          "tools_unused, tools_offered, tools_called, tools_granted, tool_requests FROM import.turns WHERE "
          "id = ?1",
          {id, mapped(prompt_map_, rows.integer(1)), mapped(app_map_, rows.integer(2))}));
      if (comparable) library.insert(std::move(key));
      ++counts_.turns;
    }
  }

  // Folders of stored files, placed parent first: each pass places the
  // folders whose parent is placed; a pass that places nothing ends it, and
  // the folders of a broken chain are dropped.
  Result<void> folders() {
    struct Folder {
      std::int64_t id;
      std::optional<std::int64_t> parent;
      CellValue name;
    };
    std::vector<Folder> pending;
    {
      TRY(rows, RowCursor::prepare(db_, "SELECT id, parent_id, name FROM import.vfolders ORDER BY id"));
      for (;;) {
        TRY(more, rows.next());
        if (!more) break;
        auto id = rows.integer(0);
        if (id) pending.push_back(Folder{*id, rows.integer(1), rows.cell(2)});
      }
    }
    while (!pending.empty()) {
      std::vector<Folder> aside;
      for (auto& folder : pending) {
        TRY_VOID(in_time());
        CellValue parent = cell_null();
        if (folder.parent) {
          auto it = folder_map_.find(*folder.parent);
          if (it == folder_map_.end()) {
            aside.push_back(std::move(folder));
            continue;
          }
          parent = cell_int(it->second);
        }
        TRY(found, fetch_rows(db_,
                              "SELECT id FROM main.vfolders WHERE owner = owner() "
                              "AND coalesce(parent_id, 0) = coalesce(?1, 0) AND name = ?2",
                              {parent, folder.name}));
        if (!found.empty()) {
          TRY(existing, read_int(found.front(), 0));
          folder_map_[folder.id] = existing;
          continue;
        }
        TRY(added,
            insert_sql(db_,
                       "INSERT INTO main.vfolders(owner, parent_id, name, created_at, updated_at) "
                       "SELECT owner(), ?1, name, created_at, updated_at FROM import.vfolders WHERE id = ?2",
                       {parent, cell_int(folder.id)}));
        folder_map_[folder.id] = added;
      }
      if (aside.size() == pending.size()) break;
      pending = std::move(aside);
    }
    return {};
  }

  // A file equal in content hash and name in the same folder is already
  // there.
  Result<void> files() {
    auto folder_key = [](const CellValue& folder) {
      return std::holds_alternative<CellNull>(folder) ? cell_int(0) : folder;
    };
    std::unordered_set<std::string> library;
    {
      TRY(own,
          RowCursor::prepare(db_, "SELECT sha256, name, folder_id FROM main.vfiles WHERE owner = owner()"));
      for (;;) {
        TRY(more, own.next());
        if (!more) break;
        library.insert(cells_key({own.cell(0), own.cell(1), folder_key(own.cell(2))}));
      }
    }
    TRY(rows, RowCursor::prepare(db_,
                                 "SELECT f.id, f.sha256, f.name, f.folder_id FROM import.vfiles f "
                                 "JOIN import.vfile_data d ON d.file_id = f.id ORDER BY f.id"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      TRY_VOID(in_time());
      CellValue id = rows.cell(0);
      CellValue folder = mapped(folder_map_, rows.integer(3));
      bool comparable =
          !std::holds_alternative<CellNull>(rows.cell(1)) && !std::holds_alternative<CellNull>(rows.cell(2));
      std::string key = cells_key({rows.cell(1), rows.cell(2), folder_key(folder)});
      if (comparable && library.count(key)) continue;
      TRY(added,
          insert_sql(db_,
                     "INSERT INTO main.vfiles(owner, name, mime, size, sha256, description, tags, source, "
                     "source_path, original_modified_at, created_at, updated_at, last_opened_at, "
                     "open_count, folder_id) "
                     "SELECT owner(), name, mime, size, sha256, description, tags, source, source_path, "
                     "original_modified_at, created_at, updated_at, last_opened_at, open_count, ?2 "
                     "FROM import.vfiles WHERE id = ?1",
                     {id, folder}));
      TRY_VOID(execute_sql(db_,
                           "INSERT INTO main.vfile_data(file_id, data) "
                           "SELECT ?1, data FROM import.vfile_data WHERE file_id = ?2",
                           {cell_int(added), id}));
      if (comparable) library.insert(std::move(key));
      ++counts_.files;
    }
  }

  // Connector settings travel with the vault values that unseal their
  // secrets, and only into a library that has neither; they arrive turned
  // off, so that a file someone sent cannot make this computer reach out.
  // Plug-in approvals, allowed hosts and disk folders are rights given on
  // one computer and stay behind.
  Result<void> connectors() {
    TRY(own, query_int(db_, "SELECT count(*) FROM main.connectors WHERE owner = owner()"));
    if (own > 0) {
      counts_.connectors_skipped = true;
      return {};
    }
    TRY(vault, query_int(db_,
                         "SELECT count(*) FROM main.meta WHERE owner = owner() AND key LIKE 'vault\\_%' "
                         "ESCAPE '\\'"));
    if (vault > 0) {
      counts_.connectors_skipped = true;
      return {};
    }
    TRY_VOID(
        execute_sql(db_,
                    "INSERT INTO main.meta(owner, key, value) SELECT owner(), key, value FROM import.meta "
                    "WHERE key LIKE 'vault\\_%' ESCAPE '\\' ON CONFLICT DO NOTHING"));
    TRY(added, execute_sql(db_,
                           "INSERT INTO main.connectors(owner, id, enabled, updated_at) "
                           "SELECT owner(), id, 0, updated_at FROM import.connectors WHERE true"));
    counts_.connectors = added;
    TRY_VOID(
        execute_sql(db_,
                    "INSERT INTO main.connector_values(owner, connector, key, value, secret) "
                    "SELECT owner(), connector, key, value, secret FROM import.connector_values WHERE true"));
    return {};
  }

  Connection& db_;
  Clock::time_point deadline_;
  MergeCounts counts_;
  IdMap app_map_;
  std::unordered_set<std::int64_t> new_apps_;
  IdMap prompt_map_;
  IdMap folder_map_;
};

Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  auto now = Clock::now();
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

struct ImportDetach {
  Connection& db;
  ~ImportDetach() { (void)execute_batch(db, "DETACH DATABASE import"); }
};

}  // namespace

Result<nlohmann::json> merge_library_file(const std::string& copy_path, SqliteStore& store,
                                          std::chrono::nanoseconds write_limit) {
  TRY(attach_path, absolute_path(copy_path));
  auto db = store.lock_connection();
  TRY_VOID(execute_sql(db.db(), "ATTACH DATABASE ?1 AS import", {cell_text(attach_path)}));
  ImportDetach detach{db.db()};
  Merger merger(db.db(), deadline_after(write_limit));
  TRY(counts, merger.run());
  return report(counts);
}

Result<nlohmann::json> merge_library_copy(SqliteStore& store, const std::string& path,
                                          std::chrono::nanoseconds read_limit,
                                          std::chrono::nanoseconds write_limit) {
  TRY_VOID(check_regular_file(path));
  TRY(folder, transfer_temp_folder(store.path()));
  TRY(copy, PrivateTempFile::create(folder, "brisel-import-"));
  IntakeOptions options;
  options.read_limit = read_limit;
  // The same check as a replacement's: a damaged file is refused whole.
  options.integrity = true;
  TRY_VOID(take_in_library_file(path, copy.path(), options));
  return merge_library_file(copy.path().string(), store, write_limit);
}

Result<nlohmann::json> SqliteStore::merge_library(const std::string& path) {
  return merge_library_copy(*this, path, kMergeReadLimit, kMergeWriteLimit);
}

}  // namespace doskel::store
