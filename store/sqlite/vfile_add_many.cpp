#include "store/sqlite/vfile_add_many.hpp"

#include <set>

#include "base/diagnostics.hpp"
#include "store/sqlite/rows.hpp"

#include "store/sqlite/connection.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/sqlite/vfile_rows.hpp"

namespace doskel::store {
namespace {

std::vector<Result<VFileAdded>> add_in_one_transaction(SqliteStore& store, std::vector<VFileToAdd> files) {
  // Hashing is the costly part of a large file: done before the lock, so
  // other work on the library waits only for the writes.
  std::vector<std::string> hashes;
  hashes.reserve(files.size());
  for (auto& one : files)
    hashes.push_back(one.sha256.empty() ? vfile_sha256_hex(one.data) : std::move(one.sha256));
  std::vector<Result<VFileAdded>> outcomes;
  outcomes.reserve(files.size());
  auto all_failed = [&](const Error& error) {
    outcomes.assign(files.size(), std::unexpected(error));
    return std::move(outcomes);
  };
  auto db = store.lock_connection();
  auto tx = TransactionGuard::begin(db.db());
  if (!tx) return all_failed(tx.error());
  // Nothing else writes while the connection is held: a folder found once
  // stays for the rest of the call.
  std::set<std::int64_t> folders_seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const NewVFile& file = files[i].file;
    // Files earlier in the call are already visible here, as they would be
    // had each been committed on its own.
    auto existing = find_same_vfile(db.db(), file, hashes[i]);
    if (!existing) {
      outcomes.push_back(std::unexpected(std::move(existing.error())));
      continue;
    }
    if (*existing) {
      outcomes.push_back(VFileAdded{std::move(**existing), false});
      continue;
    }
    // A file that fails takes back only its own rows.
    if (auto mark = execute_sql(db.db(), "SAVEPOINT one_file"); !mark) return all_failed(mark.error());
    const std::size_t size = files[i].data.size();
    const bool folder_seen = file.folder_id && folders_seen.contains(*file.folder_id);
    auto stored =
        insert_vfile(db.db(), file, hashes[i], size, cell_blob(std::move(files[i].data)), folder_seen);
    if (stored && file.folder_id) folders_seen.insert(*file.folder_id);
    if (!stored)
      if (auto undo = execute_sql(db.db(), "ROLLBACK TO one_file"); !undo) return all_failed(undo.error());
    if (auto release = execute_sql(db.db(), "RELEASE one_file"); !release) return all_failed(release.error());
    if (stored)
      outcomes.push_back(VFileAdded{std::move(*stored), true});
    else
      outcomes.push_back(std::unexpected(std::move(stored.error())));
  }
  if (auto committed = tx->commit(); !committed) return all_failed(committed.error());
  return outcomes;
}

}  // namespace

VFileToAdd with_hash(VFileToAdd file) {
  file.sha256 = vfile_sha256_hex(file.data);
  return file;
}

std::vector<Result<VFileAdded>> vfile_add_many(Store& store, std::vector<VFileToAdd> files) {
  if (auto* local = dynamic_cast<SqliteStore*>(&store))
    return add_in_one_transaction(*local, std::move(files));
  std::vector<Result<VFileAdded>> outcomes;
  outcomes.reserve(files.size());
  for (const auto& one : files) outcomes.push_back(store.vfile_add(one.file, one.data));
  return outcomes;
}

// The log's pages when it reaches the library's journal size limit (64 MiB
// of 4 KiB pages).
constexpr std::int64_t kRunCheckpointPages = 16384;

FileBatchRun::FileBatchRun(Store& store) {
  auto* local = dynamic_cast<SqliteStore*>(&store);
  if (!local) return;
  auto db = local->lock_connection();
  auto usual = query_int(db.db(), "PRAGMA wal_autocheckpoint");
  if (!usual || *usual >= kRunCheckpointPages) return;
  if (!execute_batch(db.db(), "PRAGMA wal_autocheckpoint = " + std::to_string(kRunCheckpointPages))) return;
  local_ = local;
  usual_pages_ = *usual;
}

FileBatchRun::~FileBatchRun() {
  if (!local_) return;
  auto db = local_->lock_connection();
  if (auto back = execute_batch(db.db(), "PRAGMA wal_autocheckpoint = " + std::to_string(usual_pages_));
      !back)
    log_line("the write-ahead log threshold was not restored: " + back.error().message);
  // A log still in use by a reader is copied as far as it can be; the rest
  // follows at a later commit, as it always does.
  if (auto copied = fetch_rows(db.db(), "PRAGMA wal_checkpoint(PASSIVE)"); !copied)
    log_line("the write-ahead log was not copied after the files: " + copied.error().message);
}

}  // namespace doskel::store
