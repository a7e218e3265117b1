// Adding another library file to the owner's library. The file is copied to
// a private temporary file (the person's file is only read), the copy is
// checked and brought to the current schema under a time limit, and then
// attached to the library connection and copied over row by row inside one
// transaction under a second limit. Rows travel from table to table inside
// SQLite; only ids and the small keys of the duplicate tests pass through
// here, so a file of any size is merged in little memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/try.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/sqlite/watchdog.hpp"

namespace doskel::store {

namespace {

using Clock = std::chrono::steady_clock;

// Takes the number by value, so errno is read at the call, before the descriptors' destructors run
// close() and may overwrite it.
std::unexpected<Error> errno_fail(int error) { return fail(std::strerror(error)); }

// Closes its descriptor on whichever return path leaves the scope; -1 means there is nothing to
// close. A number must sit in one object at a time, since the destructor closes whatever it holds.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies a regular file byte for byte into `to` (already created), a
// bounded buffer at a time.
Result<void> copy_file_bytes(const std::string& from, const std::filesystem::path& to) {
  FileDescriptor in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return errno_fail(errno);
  // The checks go through the open descriptor, so they describe the very file that is then read,
  // even if the path is changed meanwhile.
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return errno_fail(errno);
  // Opening a directory read-only succeeds, so it has to be caught here; EISDIR gives it the
  // system's own wording.
  if (S_ISDIR(st.st_mode)) return errno_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Without O_CREAT the target must already exist, and O_NOFOLLOW makes the open fail if the last
  // part of its path is a symbolic link.
  FileDescriptor out{::open(to.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)};
  if (out.fd < 0) return errno_fail(errno);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_fail(errno);
    }
    if (got == 0) break;
    // write() may take fewer bytes than offered. If 1048576 were read and 1000000 written, the
    // next turn offers the remaining 48576 from that offset.
    for (ssize_t done = 0; done < got;) {
      ssize_t wrote = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return errno_fail(errno);
      }
      done += wrote;
    }
  }
  // Closed by hand because close() can still report a failed write, which the destructor would
  // drop. On both paths fd then becomes -1, so the destructor can't close a number that may by
  // then belong to another file.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return errno_fail(errno);
  }
  out.fd = -1;
  return {};
}

// Counts rows added to the library; rows matched to existing ones are left out, and windows,
// thumbnails and folders have no count. connectors_skipped tells a library that kept its own
// settings from a file that had no connectors, as both leave connectors at 0.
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

// Turns an id of the file into the library's id for the same row. With 7 mapped to 42, 7 gives 42,
// while 8 or a missing id gives NULL; passing 8 through unchanged could point at an unrelated
// library row.
CellValue mapped(const IdMap& map, std::optional<std::int64_t> id) {
  if (!id) return cell_null();
  auto it = map.find(*id);
  return it == map.end() ? cell_null() : cell_int(it->second);
}

// Carries one merge from the attached `import` database into `main`. The steps talk to each other
// through the id maps: earlier ones fill them, later ones translate references with them. Maps and
// counts start empty and only grow, so an object serves a single run.
class Merger {
 public:
  Merger(Connection& db, Clock::time_point deadline) : db_(db), deadline_(deadline) {}

  // The order matters. Versions and windows need to know which apps were added, prompts need the
  // app ids, links need the prompts mapped, turns need both maps, and files need the folder map. A
  // step that fails returns before the commit, so a partial merge is not committed.
  Result<MergeCounts> run() {
    TRY(tx, TransactionGuard::begin(db_));
    TRY_VOID(apps());
    TRY_VOID(versions());
    TRY_VOID(windows());
    TRY_VOID(prompts());
    TRY_VOID(prompt_links());
    TRY_VOID(turns());
    TRY_VOID(folders());
    TRY_VOID(files());
    TRY_VOID(connectors());
    TRY_VOID(tx.commit());
    return counts_;
  }

 private:
  // Asked between rows, so a statement already running is finished first. Reaching the deadline
  // exactly counts as too late.
  Result<void> in_time() const {
    if (Clock::now() >= deadline_) return fail(std::string(kTooMuchText));
    return {};
  }

  // Apps the library lacks, with every attribute and the thumbnail; an app
  // equal in creation time, request chain and page is the library's own.
  Result<void> apps() {
    TRY(rows, RowCursor::prepare(db_, "SELECT id FROM import.apps ORDER BY id"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      TRY_VOID(in_time());
      auto id = rows.integer(0);
      if (!id) continue;
      // The texts are compared inside SQLite and only an id comes back. Rows added earlier in this
      // run can match too: if apps 3 and 9 of the file are equal and 3 became 50, then 9 finds 50
      // and is not added again.
      TRY(found,
          fetch_rows(db_,
                     "SELECT a.id FROM main.apps a, import.apps f WHERE f.id = ?1 AND a.owner = owner() "
                     "AND a.created_at = f.created_at AND a.prompt = f.prompt AND a.html = f.html LIMIT 1",
                     {cell_int(*id)}));
      if (!found.empty()) {
        TRY(existing, read_int(found.front(), 0));
        // Mapped but not entered in new_apps_: prompts and turns of the file can refer to the
        // library's app, while its versions and windows are left as they are.
        app_map_[*id] = existing;
        continue;
      }
      // The id column is left out, so SQLite gives a fresh id and the file's numbers can't collide
      // with the library's. owner() replaces the owner recorded in the file. The two column lists
      // are matched by position and must change together.
      TRY(added, insert_sql(db_,
                            "INSERT INTO main.apps(owner, prompt, prompt_norm, title, html, provider, model, "
                            "created_at, updated_at, last_used_at, use_count, deleted_at, layout, language, "
                            "category, citations, design_system, description, completed) "
                            "SELECT owner(), prompt, prompt_norm, title, html, provider, model, created_at, "
                            "updated_at, last_used_at, use_count, deleted_at, layout, language, category, "
                            "citations, design_system, description, completed FROM import.apps WHERE id = ?1",
                            {cell_int(*id)}));
      // Needs the new id, so it follows the insert. An app without a thumbnail selects no row, and
      // nothing is inserted.
      TRY_VOID(execute_sql(db_,
                           "INSERT INTO main.app_thumbs(app_id, data, rev) "
                           "SELECT ?1, data, rev FROM import.app_thumbs WHERE app_id = ?2",
                           {cell_int(added), cell_int(*id)}));
      app_map_[*id] = added;
      new_apps_.insert(*id);
      ++counts_.apps;
    }
  }

  // The library id of an app this run added, or nothing for a null, unknown or already present
  // app. at() can't miss, because apps() puts an id into app_map_ before it enters new_apps_.
  std::optional<std::int64_t> new_app(std::optional<std::int64_t> file_id) const {
    if (!file_id || !new_apps_.count(*file_id)) return std::nullopt;
    return app_map_.at(*file_id);
  }

  // Copies history only for apps added by this run. Merging it into an app the library already had
  // would mix two histories under one app_id.
  Result<void> versions() {
    TRY(rows, RowCursor::prepare(db_, "SELECT id, app_id FROM import.app_versions ORDER BY app_id, version"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      auto app = new_app(rows.integer(1));
      if (!app) continue;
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

  // Windows are found by the pair of app and idx, so both are read from the cursor and bound again
  // to pick the single row to copy.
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
    TRY(rows, RowCursor::prepare(db_, "SELECT id, app_id FROM import.prompts ORDER BY id"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      TRY_VOID(in_time());
      auto id = rows.integer(0);
      if (!id) continue;
      // Same text and same creation time make it the library's own request. It is then only
      // mapped, and keeps the app_id it has.
      TRY(found,
          fetch_rows(db_,
                     "SELECT p.id FROM main.prompts p, import.prompts f WHERE f.id = ?1 "
                     "AND p.owner = owner() AND p.text = f.text AND p.created_at = f.created_at LIMIT 1",
                     {cell_int(*id)}));
      if (!found.empty()) {
        TRY(existing, read_int(found.front(), 0));
        prompt_map_[*id] = existing;
        continue;
      }
      // root_id is left out on purpose, since the root may not have its library id yet;
      // prompt_links() fills it in. An app that isn't in the map leaves app_id NULL.
      TRY(added,
          insert_sql(db_,
                     "INSERT INTO main.prompts(owner, text, app_id, from_cache, created_at) "
                     "SELECT owner(), text, ?2, from_cache, created_at FROM import.prompts WHERE id = ?1",
                     {cell_int(*id), mapped(app_map_, rows.integer(1))}));
      prompt_map_[*id] = added;
      ++counts_.prompts;
    }
  }

  // A library request that already belongs to a thread keeps its root.
  Result<void> prompt_links() {
    // Runs as a second pass because a root can have a higher id than the request that names it. If
    // requests 4 and 5 became 90 and 91 and 5 has root 4, row 91 gets root 90.
    TRY(rows, RowCursor::prepare(db_, "SELECT id, root_id FROM import.prompts WHERE root_id IS NOT NULL"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      CellValue id = mapped(prompt_map_, rows.integer(0));
      CellValue root = mapped(prompt_map_, rows.integer(1));
      // With either end unmapped there is no valid link to write, so the request stays without a
      // root.
      if (std::holds_alternative<CellNull>(id) || std::holds_alternative<CellNull>(root)) continue;
      TRY_VOID(execute_sql(db_, "UPDATE main.prompts SET root_id = ?2 WHERE id = ?1 AND root_id IS NULL",
                           {id, root}));
    }
  }

  Result<void> turns() {
    TRY(rows, RowCursor::prepare(db_, "SELECT id, prompt_id, app_id FROM import.turns ORDER BY id"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      TRY_VOID(in_time());
      CellValue id = rows.cell(0);
      // No later step refers to turns, so a count is enough here and no id map is kept.
      TRY(same, query_int(db_,
                          "SELECT count(*) FROM main.turns t, import.turns f WHERE f.id = ?1 "
                          "AND t.owner = owner() AND t.started_at = f.started_at "
                          "AND t.duration_ms = f.duration_ms AND t.output_tokens = f.output_tokens "
                          "AND t.source = f.source",
                          {id}));
      if (same > 0) continue;
      // The row is copied by its file id ?1, with ?2 and ?3 putting the translated prompt and app
      // in place of the file's numbers. A turn whose prompt or app has no library row is still
      // kept, with NULL there. Both column lists must stay in the same order.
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
      ++counts_.turns;
    }
  }

  // Folders of stored files, placed parent first: each pass places the
  // folders whose parent is placed; a pass that places nothing ends it, and
  // the folders of a broken chain are dropped.
  Result<void> folders() {
    // A folder still to be placed; id and parent are the file's numbers, and no parent means top
    // level.
    struct Folder {
      std::int64_t id;
      std::optional<std::int64_t> parent;
      CellValue name;
    };
    std::vector<Folder> pending;
    {
      // The list is read in full first, because placing parents before children may take several
      // passes over it.
      TRY(rows, RowCursor::prepare(db_, "SELECT id, parent_id, name FROM import.vfolders ORDER BY id"));
      for (;;) {
        TRY(more, rows.next());
        if (!more) break;
        auto id = rows.integer(0);
        if (id) pending.push_back(Folder{*id, rows.integer(1), rows.cell(2)});
      }
    }
    // If folder 2 lies in 5 and 5 is at top level, the first pass sets 2 aside and places 5, and
    // the second places 2. If 2 and 3 name each other as parent, both are set aside and the loop
    // ends.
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
        // In SQL, NULL = NULL is not true, so top level is compared as 0 on both sides. The parent
        // is already a library id here. A folder found this way is reused, so the file's contents
        // join the library's folder of that name.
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
      // Moved-out folders still count in pending, so equal sizes mean that nothing was placed.
      // Another pass would give the same result for ever.
      if (aside.size() == pending.size()) break;
      pending = std::move(aside);
    }
    return {};
  }

  Result<void> files() {
    // The join passes over entries that have no stored data.
    TRY(rows, RowCursor::prepare(db_,
                                 "SELECT f.id, f.sha256, f.name, f.folder_id FROM import.vfiles f "
                                 "JOIN import.vfile_data d ON d.file_id = f.id ORDER BY f.id"));
    for (;;) {
      TRY(more, rows.next());
      if (!more) return {};
      TRY_VOID(in_time());
      CellValue id = rows.cell(0);
      CellValue folder = mapped(folder_map_, rows.integer(3));
      // A file is the same only if hash, name and translated folder all agree; equal contents
      // under another name or in another folder are added. A file whose folder was dropped has a
      // NULL folder and is compared as top level.
      TRY(same,
          query_int(db_,
                    "SELECT count(*) FROM main.vfiles WHERE owner = owner() AND sha256 = ?1 AND name = ?2 "
                    "AND coalesce(folder_id, 0) = coalesce(?3, 0)",
                    {rows.cell(1), rows.cell(2), folder}));
      if (same > 0) continue;
      TRY(added,
          insert_sql(db_,
                     "INSERT INTO main.vfiles(owner, name, mime, size, sha256, description, tags, source, "
                     "source_path, original_modified_at, created_at, updated_at, last_opened_at, "
                     "open_count, folder_id) "
                     "SELECT owner(), name, mime, size, sha256, description, tags, source, source_path, "
                     "original_modified_at, created_at, updated_at, last_opened_at, open_count, ?2 "
                     "FROM import.vfiles WHERE id = ?1",
                     {id, folder}));
      // The contents go in a second table keyed by the new file id, copied directly between the
      // databases.
      TRY_VOID(execute_sql(db_,
                           "INSERT INTO main.vfile_data(file_id, data) "
                           "SELECT ?1, data FROM import.vfile_data WHERE file_id = ?2",
                           {cell_int(added), id}));
      ++counts_.files;
    }
  }

  // Connector settings travel with the vault values that unseal their
  // secrets, and only into a library that has neither. Plug-in approvals,
  // allowed hosts and disk folders are rights given on one computer and
  // stay behind.
  Result<void> connectors() {
    // One connector of the owner's own is enough to leave the whole set out. That is no error: the
    // function succeeds and the rest of the merge is still committed.
    TRY(own, query_int(db_, "SELECT count(*) FROM main.connectors WHERE owner = owner()"));
    if (own > 0) {
      counts_.connectors_skipped = true;
      return {};
    }
    // An underscore matches any character in LIKE, so it is escaped; unescaped, the pattern would
    // also take a key such as "vaults1". The doubled backslashes are C++ spelling for single ones.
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
    // The value returned by the statement is used as the number of connectors added.
    TRY(added, execute_sql(db_,
                           "INSERT INTO main.connectors(owner, id, enabled, updated_at) "
                           "SELECT owner(), id, enabled, updated_at FROM import.connectors WHERE true"));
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
  // From the file's app ids to the library's, for added and matched apps alike.
  IdMap app_map_;
  // The file's ids, not the library's, of the apps added by this run; a subset of the keys of
  // app_map_.
  std::unordered_set<std::int64_t> new_apps_;
  IdMap prompt_map_;
  // While folders() runs, a missing key means "not placed yet"; afterwards it means the folder was
  // dropped.
  IdMap folder_map_;
};

// Tests the room left on the clock before adding, since a huge limit would overflow the sum. A
// limit of nanoseconds::max() thus becomes the latest time point, in effect no deadline.
Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  auto now = Clock::now();
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

// Detaches on success and failure alike, so that the name `import` is free for the next merge on
// this connection. A destructor can't return an error, so the result is dropped.
struct ImportDetach {
  Connection& db;
  ~ImportDetach() { (void)execute_batch(db, "DETACH DATABASE import"); }
};

}  // namespace

// Works in two stages: the copy is checked and upgraded on a connection of its own, then attached
// to the library and merged. The library connection is not locked during the first stage. The
// upgrade writes to copy_path, so it must never name the person's own file.
Result<nlohmann::json> merge_library_file(const std::string& copy_path,
                                               std::chrono::nanoseconds read_limit, SqliteStore& store,
                                               std::chrono::nanoseconds write_limit) {
  TRY(attach_path, absolute_path(copy_path));
  {
    // Held in an optional so that it can be closed at a chosen point, before the time is judged
    // and the file attached.
    std::optional<Connection> copy;
    {
      TRY(opened, open_outside_file(copy_path, false));
      copy.emplace(std::move(opened));
    }
    TRY_VOID(check_library_file(*copy, false));
    // Its triggers are now known to be the library's own, which keep the
    // search index through a virtual table: the upgrade needs them to run.
    sqlite3_db_config(copy->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);

    auto watchdog = start_query_watchdog(read_limit, copy->interrupt_handle());
    auto started = Clock::now();
    Result<void> migrated = init_schema(*copy);
    // Attached in rollback-journal mode, the copy leaves no WAL files behind.
    if (migrated) {
      // A failure here is stored instead of returned, so that the steps below still close the copy
      // and stop the watchdog.
      auto mode = fetch_rows(*copy, "PRAGMA journal_mode = DELETE");
      if (!mode) migrated = std::unexpected(mode.error());
    }
    copy.reset();
    // Measured after the close, so the time spent closing counts as well.
    bool late = Clock::now() - started >= read_limit;
    watchdog.send();
    // Lateness is tested first because an interrupted upgrade also comes back as an error, and the
    // person should learn about the time limit instead. An upgrade that succeeded too late is
    // refused too.
    if (late) return fail(std::string(kSlowReadText));
    if (!migrated) return std::unexpected(migrated.error());
  }

  // Held until the function returns, so attach, merge and detach happen under one lock.
  auto db = store.lock_connection();
  TRY_VOID(execute_sql(db.db(), "ATTACH DATABASE ?1 AS import", {cell_text(attach_path)}));
  // Declared after the lock and before the merger: it runs once the transaction inside run() has
  // ended, and while the connection is still locked.
  ImportDetach detach{db.db()};
  // The write limit starts here, so waiting for the lock and attaching don't use it up.
  Merger merger(db.db(), deadline_after(write_limit));
  TRY(counts, merger.run());
  return report(counts);
}

Result<nlohmann::json> merge_library_copy(SqliteStore& store, const std::string& path,
                                               std::chrono::nanoseconds read_limit,
                                               std::chrono::nanoseconds write_limit) {
  TRY(folder, transfer_temp_folder(store.path()));
  // The temporary file's owner lives until the return value is ready, so the path stays valid for
  // the whole merge.
  TRY(copy, PrivateTempFile::create(folder, "brisel-import-"));
  TRY_VOID(copy_file_bytes(path, copy.path()));
  return merge_library_file(copy.path().string(), read_limit, store, write_limit);
}

Result<nlohmann::json> SqliteStore::merge_library(const std::string& path) {
  return merge_library_copy(*this, path, kMergeReadLimit, kMergeWriteLimit);
}

}  // namespace doskel::store
