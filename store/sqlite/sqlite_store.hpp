// The library in a local SQLite file. One connection per file, shared by
// every handle over it and serialised by the connection lock; each handle
// carries the owner whose rows it sees, and taking the lock points the SQL
// function owner() at that owner.
//
// The operations live in files by area (apps.cpp, versions.cpp, files.cpp,
// ...); each runs its statements under lock_connection().
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "store/sqlite/app_page_query.hpp"
#include "store/sqlite/connection.hpp"
#include "store/store/store.hpp"

namespace doskel::store {

// The text that owner() answers; its lock is taken after the connection
// lock, never before.
struct OwnerCell {
  // Separate from the connection mutex because SQLite calls owner() in the middle of a statement,
  // while the thread that runs it already holds the connection lock. Locking the same std::mutex
  // again from there would hang that thread.
  std::mutex mutex;
  std::string owner;
};

// Where the last pages of the library screen ended, so the page that
// follows one starts from its key. Guarded by the connection lock.
struct PageCursor {
  // Two queries share a cursor just when this whole text matches. The owner has to be part of it,
  // since the cursors hang on the shared state and one person's page end means nothing in another
  // person's list.
  std::string view;  // the owner and every part of the query but its offset
  std::uint64_t offset = 0;
  // Seeking from a key spares SQLite the rows that an OFFSET would make it read and throw away, a
  // cost that grows with the depth of the page.
  PageKey key;
};

// The state one library file's handles share.
struct SqliteShared {
  std::string path;
  // Has to be the cell that owner() was registered with on `connection`. With a different one, the
  // name set on taking the lock would not be the one the SQL reads.
  std::shared_ptr<OwnerCell> owner_cell;
  // Held for a whole operation, not for a single statement, so that neither the owner in force nor
  // an open transaction can be mixed with the work of another handle. It is not recursive: a
  // method that holds it must not call a store method that locks again.
  std::mutex connection_mutex;
  // Declared after owner_cell, so it is destroyed before this struct lets go of the cell that its
  // SQL functions read.
  Connection connection;
  std::deque<PageCursor> page_cursors;

  SqliteShared(std::string p, std::shared_ptr<OwnerCell> cell, Connection c)
      : path(std::move(p)), owner_cell(std::move(cell)), connection(std::move(c)) {}
};

// The connection, locked for one operation; owner() names the handle's owner
// while this lives.
class LockedConnection {
 public:
  // Takes over a lock that is already held and does no locking itself. Moving the object moves the
  // lock along, and the moved-from one must not be used for queries, as it still points at the
  // connection but no longer holds it.
  LockedConnection(std::unique_lock<std::mutex> lock, Connection& db) : lock_(std::move(lock)), db_(&db) {}
  Connection& operator*() const { return *db_; }
  Connection* operator->() const { return db_; }
  // For helpers that take a plain Connection&. Those helpers do not lock, so the reference is good
  // just as long as this object lives.
  Connection& db() const { return *db_; }

 private:
  // Released by the destructor. Locals go in reverse order, so a TransactionGuard declared after
  // the LockedConnection ends its transaction before another handle can get in; keep that order in
  // new methods.
  std::unique_lock<std::mutex> lock_;
  // Borrowed from the shared state, so that state has to outlive this object.
  Connection* db_;
};

// A handle is no more than an owner name and a pointer to the shared state, so further ones cost
// little, but operations on handles of one file wait for each other. Methods that return a Result
// pass a failure on to the caller; those that return a bare optional, list or nothing have no way
// to, and the stored-file ones among them write it to the log instead.
class SqliteStore final : public Store, public std::enable_shared_from_this<SqliteStore> {
 public:
  // Opens the library at `path` (":memory:" for a library that lives only as
  // long as the process), brings it to the current schema and seeds it.
  static Result<std::shared_ptr<SqliteStore>> open(std::string path);

  // A handle over the same library file that sees the rows of `owner`.
  std::shared_ptr<SqliteStore> for_owner(std::string owner) const;

  // The owner of this handle, whoever holds the connection. The SQL function of the same name
  // answers for the handle that took the lock last.
  const std::string& owner() const { return owner_; }
  const std::string& path() const { return shared_->path; }
  // Waits until the operation in progress is done. Work that needs no database belongs before this
  // call, as vfile_add does with its hashing, so that other handles are not kept waiting for it.
  LockedConnection lock_connection() const;

  // Handles built on the same `shared` use one connection, which lives until the last holder of
  // that pointer is gone.
  SqliteStore(std::string owner, std::shared_ptr<SqliteShared> shared)
      : owner_(std::move(owner)), shared_(std::move(shared)) {}

  // ---- Store ----
  std::string store_kind() const override;
  std::string store_location() const override;
  Result<void> export_library(const std::string& path) override;
  Result<void> replace_library(const std::string& path) override;
  Result<nlohmann::json> merge_library(const std::string& path) override;
  Result<void> reseal_secrets(const ResealFn& reseal, const std::vector<MetaPair>& meta) override;
  std::vector<std::string> allowed_hosts() override;
  void allow_host(const std::string& host) override;
  Result<void> remove_host(const std::string& host) override;
  std::vector<Folder> folders() override;
  Result<void> add_folder(const std::string& name, const std::string& path) override;
  Result<void> remove_folder(const std::string& name) override;
  // The flag in the answer is true for a newly stored file and false when the same one was already
  // there. In the second case nothing is written, and the description, tags and source passed in
  // are dropped in favour of the stored ones.
  Result<VFileAdded> vfile_add(const NewVFile& file, const Bytes& data) override;
  // Empty for an unknown id, for a file of another owner and for a failed read alike; the caller
  // cannot tell them apart.
  std::optional<VFile> vfile_get(std::int64_t id) override;
  std::optional<Bytes> vfile_data(std::int64_t id) override;
  // The filters narrow each other, and an empty one sets no condition. A limit of 0 yields an
  // empty list, not an unlimited one.
  Result<std::vector<VFile>> vfile_list(const std::string& query, const std::string& mime,
                                        const std::string& tag, std::uint64_t limit) override;
  // Replaces the name, description and tags together, so a caller who changes one has to pass the
  // other two as they were. False means that this owner has no such file.
  Result<bool> vfile_update(std::int64_t id, const std::string& name, const std::string& description,
                            const std::vector<std::string>& tags) override;
  void vfile_opened(std::int64_t id) override;
  Result<bool> vfile_delete(std::int64_t id) override;
  // No folder means the top level, not the whole library; vfile_move, vfolder_create and
  // vfolder_move read an empty folder or parent the same way.
  Result<std::vector<VFile>> vfile_folder(std::optional<std::int64_t> folder) override;
  Result<bool> vfile_move(std::int64_t id, std::optional<std::int64_t> folder) override;
  Result<std::vector<VFolder>> vfolders() override;
  // The flag tells whether the folder was made by this call. Asking for a name that already exists
  // under that parent is no error: it returns the existing folder with false.
  Result<std::pair<VFolder, bool>> vfolder_create(std::optional<std::int64_t> parent,
                                                  const std::string& name) override;
  Result<bool> vfolder_rename(std::int64_t id, const std::string& name) override;
  // False means that this owner has no such folder, while a missing target, a loop or a taken name
  // comes back as an error with a text for the person.
  Result<bool> vfolder_move(std::int64_t id, std::optional<std::int64_t> parent) override;
  Result<bool> vfolder_delete(std::int64_t id) override;
  // The two layers keep a failed read apart from a key without a value, which the plain optional
  // of vfile_get cannot do.
  Result<std::optional<std::string>> meta_get(const std::string& key) override;
  void meta_set(const std::string& key, const std::string& value) override;
  void meta_delete(const std::string& key) override;
  std::vector<ConnectorValue> connector_values(const std::string& connector) override;
  Result<void> set_connector_values(const std::string& connector,
                                    const std::vector<ConnectorValue>& values) override;
  std::optional<bool> connector_enabled(const std::string& connector) override;
  Result<void> set_connector_enabled(const std::string& connector, bool enabled) override;
  Result<void> delete_all_connectors() override;
  Result<void> delete_connector(const std::string& connector) override;
  std::optional<std::string> plugin_approval(const std::string& id) override;
  Result<void> set_plugin_approval(const std::string& id, const std::string& hash) override;
  Result<std::vector<ConnectorState>> connector_states() override;
  Result<std::int64_t> log_prompt(const std::string& text) override;
  Result<void> link_prompt(std::int64_t prompt, std::int64_t app, bool from_cache) override;
  Result<std::int64_t> insert_app(const std::string& prompt, const std::string& title,
                                  const std::string& html, const std::string& provider,
                                  const std::string& model, const std::string& language) override;
  Result<void> set_prompt(std::int64_t app, const std::string& prompt, const std::string& title) override;
  Result<bool> set_app_title(std::int64_t app, const std::string& title) override;
  Result<bool> set_app_completed(std::int64_t app, bool completed) override;
  Result<bool> app_completed(std::int64_t app) override;
  Result<void> update_app(std::int64_t app, const std::string& request, const std::string& html,
                          const std::string& provider, const std::string& model) override;
  Result<std::optional<bool>> edit_app(std::int64_t app, const std::string& request, const std::string& html,
                                       const std::optional<std::string>& title) override;
  Result<std::vector<AppInfo>> app_infos(const std::string& query, std::uint64_t limit) override;
  Result<std::optional<AppSource>> app_source(std::int64_t app, std::optional<std::int64_t> version) override;
  std::optional<std::int64_t> version_row(std::int64_t app, std::int64_t version) override;
  Result<std::optional<VersionList>> versions(std::int64_t app) override;
  Result<std::optional<VersionDiff>> version_diff(std::int64_t app, std::int64_t version) override;
  Result<std::optional<std::int64_t>> restore_version(std::int64_t app, std::int64_t version) override;
  Result<std::optional<std::int64_t>> step_version(std::int64_t app, std::int64_t delta) override;
  Result<void> touch(std::int64_t app) override;
  Result<std::optional<CachedApp>> get(std::int64_t app) override;
  Result<std::vector<Ranked>> rank(const std::string& request, float threshold, std::uint64_t limit) override;
  Result<std::vector<std::string>> recent_prompts(std::uint64_t limit) override;
  Result<std::vector<PromptThread>> prompt_threads(std::uint64_t limit) override;
  Result<void> set_prompt_root(std::int64_t prompt, std::optional<std::int64_t> root) override;
  Result<std::uint64_t> delete_prompt(const std::string& text, bool thread) override;
  Result<std::optional<std::int64_t>> find_by_html(const std::string& html) override;
  Result<std::optional<AppMeta>> meta(std::int64_t app) override;
  Result<std::vector<AppSummary>> list_apps() override;
  Result<bool> set_app_public(std::int64_t app, bool value) override;
  Result<bool> app_public(std::int64_t app) override;
  Result<std::vector<std::string>> categories() override;
  Result<bool> set_app_category(std::int64_t app, const std::string& category) override;
  Result<bool> set_app_design_system(std::int64_t app,
                                     const std::optional<std::string>& design_system) override;
  Result<bool> set_app_citations(std::int64_t app, const std::string& citations) override;
  Result<std::optional<std::string>> app_citations(std::int64_t app) override;
  Result<bool> set_app_anon_readable(std::int64_t app, bool value) override;
  Result<bool> app_anon_readable(std::int64_t app) override;
  Result<bool> set_app_prompts_public(std::int64_t app, bool value) override;
  Result<bool> app_prompts_public(std::int64_t app) override;
  Result<bool> set_app_description(std::int64_t app, const std::string& description) override;
  Result<std::optional<std::string>> app_description(std::int64_t app) override;
  Result<bool> set_app_thumb(std::int64_t app, const std::optional<std::string>& picture) override;
  Result<std::optional<std::string>> app_thumb(std::int64_t app) override;
  Result<std::vector<std::pair<std::int64_t, std::string>>> app_thumbs() override;
  Result<std::vector<std::pair<std::int64_t, std::string>>> app_thumb_revs() override;
  Result<std::vector<AppSummary>> app_briefs(std::uint64_t limit) override;
  Result<std::vector<AppSummary>> suggest_apps(const std::string& needle, std::uint64_t limit) override;
  Result<AppsPage> apps_page(const AppsQuery& query) override;
  Result<std::vector<std::pair<std::int64_t, std::string>>> app_revs() override;
  Result<std::vector<AppSummary>> apps_by_ids(const std::vector<std::int64_t>& ids) override;
  Result<VFilePage> vfile_page(const VFileQuery& query) override;
  Result<void> set_windows(std::int64_t app, const Windows& windows) override;
  Result<std::optional<DeleteOutcome>> delete_current(std::int64_t app) override;
  Result<std::optional<std::string>> restore_deleted(std::int64_t app,
                                                     std::optional<std::int64_t> version) override;
  Result<std::vector<DeletedItem>> deleted_items() override;
  Result<bool> purge(std::int64_t app, std::optional<std::int64_t> version) override;
  Result<std::uint64_t> purge_all() override;
  Result<bool> delete_app(std::int64_t app) override;
  Result<std::int64_t> count_apps() override;
  Result<void> clear_apps() override;
  Result<std::vector<std::int64_t>> take_gone_apps() override;
  Result<std::vector<SecretRow>> secret_rows() override;
  Result<void> apply_reseal(const std::vector<ResealRow>& rows, const std::vector<MetaPair>& meta) override;
  Result<void> insert_turn(const TurnRecord& turn) override;
  Result<nlohmann::json> stats() override;
  Result<PageEntry> add_page_with_request(const std::string& request, const std::string& title,
                                          const std::string& html, const std::string& provider,
                                          const std::string& model) override;

 private:
  // Set once when the handle is made. for_owner returns another handle and leaves this one as it
  // is, so code that holds a handle can rely on its owner.
  std::string owner_;
  std::shared_ptr<SqliteShared> shared_;
};

}  // namespace doskel::store
