// Opening the library file, the connection lock and the store's identity.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/clock.hpp"
#include "base/env/home_dir.hpp"
#include "base/error.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// The shared folders a new library starts with, once per owner: the person
// may remove them and they stay removed.
Result<void> seed_default_folders(Connection& db) {
  // The marker row decides, not the folders themselves. The query calls owner(), so the connection
  // must come from lock_connection(), which sets the owner first.
  auto seeded = query_int(db, "SELECT count(*) FROM meta WHERE owner = owner() AND key = 'folders_seeded'");
  if (!seeded) return std::unexpected(seeded.error());
  if (*seeded >= 1) return {};
  std::vector<std::pair<std::string, std::filesystem::path>> candidates;
  // Without a home directory the list stays empty, yet the marker below is still written, so a
  // later open adds no folders either.
  if (auto home = home_dir()) {
    candidates.emplace_back("pictures", *home / "Pictures");
    candidates.emplace_back("documents", *home / "Documents");
  }
  auto tx = TransactionGuard::begin(db);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& [name, path] : candidates) {
    auto ok = execute_sql(
        db, "INSERT OR IGNORE INTO folders(owner, name, path, created_at) VALUES (owner(), ?1, ?2, ?3)",
        {cell_text(name), cell_text(utf8_lossy(path.native())), cell_int(now_unix_seconds())});
    if (!ok) return std::unexpected(ok.error());
  }
  auto ok = execute_sql(db, "INSERT INTO meta(owner, key, value) VALUES (owner(), 'folders_seeded', '1')");
  if (!ok) return std::unexpected(ok.error());
  return tx->commit();
}

}  // namespace

Result<std::shared_ptr<SqliteStore>> SqliteStore::open(std::string path) {
  // An in-memory database and a "file:" URI are not plain paths, so no directory is made for them.
  // A bare file name has an empty parent and needs none.
  if (path != ":memory:" && path.rfind("file:", 0) != 0) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) return fail(ec.message());
    }
  }
  auto db = Connection::open(path);
  if (!db) return std::unexpected(db.error());
  // A replacement or merge killed midway leaves its private copy, which
  // holds sealed secrets, in the temporary folder.
  remove_stale_transfer_files(path);
  set_busy_timeout(*db, 5000);
  if (auto ok = init_schema(*db); !ok) return std::unexpected(ok.error());
  auto cell = std::make_shared<OwnerCell>();
  // The same cell goes to the SQL functions and into the shared state, which is how an owner set
  // by lock_connection() reaches owner() in a statement. Registration must precede the seeding,
  // whose SQL calls owner().
  if (auto ok = register_library_functions(*db, cell); !ok) return std::unexpected(ok.error());
  auto shared = std::make_shared<SqliteShared>(std::move(path), std::move(cell), std::move(*db));
  auto store = std::make_shared<SqliteStore>(std::string(), std::move(shared));
  {
    auto locked = store->lock_connection();
    if (auto ok = seed_default_folders(locked.db()); !ok) return std::unexpected(ok.error());
  }
  return store;
}

std::shared_ptr<SqliteStore> SqliteStore::for_owner(std::string owner) const {
  return std::make_shared<SqliteStore>(std::move(owner), shared_);
}

// Stores made by for_owner() share one connection, so each lock writes this store's owner into the
// shared cell before the caller can run SQL. The connection mutex is taken first and travels in
// the returned object, so no other store can switch the owner while the caller holds it.
LockedConnection SqliteStore::lock_connection() const {
  std::unique_lock lock(shared_->connection_mutex);
  {
    std::lock_guard cell(shared_->owner_cell->mutex);
    shared_->owner_cell->owner = owner_;
  }
  return LockedConnection(std::move(lock), shared_->connection);
}

std::string SqliteStore::store_kind() const { return "sqlite"; }

std::string SqliteStore::store_location() const { return utf8_lossy(shared_->path); }

}  // namespace doskel::store
