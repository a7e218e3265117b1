// Writing the owner's library into a new library file. The file is built
// under a temporary name beside the destination and renamed into place only
// when complete, so a failed export leaves whatever was there before. The
// file holds sealed secrets: it is readable by this user alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/error.hpp"
#include "base/files/atomic_file.hpp"
#include "base/try.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace fs = std::filesystem;

namespace {

// An empty file beside the destination for SQLite to write, removed with its
// journal files when dropped unless put in place.
class ExportTemp {
 public:
  static Result<ExportTemp> create(const fs::path& destination) {
    TRY(file, PendingFile::reserve(destination, 0600));
    return ExportTemp(std::move(file));
  }
  ExportTemp(ExportTemp&& other) noexcept = default;
  ExportTemp(const ExportTemp&) = delete;
  ExportTemp& operator=(const ExportTemp&) = delete;
  ExportTemp& operator=(ExportTemp&&) = delete;
  ~ExportTemp() {
    if (!file_.path().empty()) remove_journal_files(file_.path().string());
  }

  std::string path() const { return file_.path().string(); }

  // Renames the file over the destination. The journal files of whatever
  // stood there go first: left beside the new file, the next opening would
  // replay them into it.
  Result<void> put_in_place(const fs::path& destination) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::string stale = destination.string() + suffix;
      if (::unlink(stale.c_str()) != 0 && errno != ENOENT) return errno_fail(errno);
    }
    const std::string old = path();
    TRY_VOID(file_.commit());
    // Only the leftover journal files of the temporary name remain to clean.
    remove_journal_files(old);
    return {};
  }

 private:
  explicit ExportTemp(PendingFile file) : file_(std::move(file)) {}
  static void remove_journal_files(const std::string& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
  }
  PendingFile file_;
};

struct CopyStep {
  const char* table;
  const char* condition;
};

constexpr std::array<CopyStep, 16> kCopyPlan = {{
    {"categories", "1"},
    {"vfolders", "owner = owner()"},
    {"apps", "owner = owner()"},
    {"prompts", "owner = owner()"},
    {"turns", "owner = owner()"},
    {"vfiles", "owner = owner()"},
    {"allowed_hosts", "owner = owner()"},
    {"folders", "owner = owner()"},
    {"meta", "owner = owner()"},
    {"connectors", "owner = owner()"},
    {"connector_values", "owner = owner()"},
    {"connector_plugins", "owner = owner()"},
    {"app_versions", "app_id IN (SELECT id FROM main.apps WHERE owner = owner())"},
    {"app_windows", "app_id IN (SELECT id FROM main.apps WHERE owner = owner())"},
    {"app_thumbs", "app_id IN (SELECT id FROM main.apps WHERE owner = owner())"},
    {"vfile_data", "file_id IN (SELECT id FROM main.vfiles WHERE owner = owner())"},
}};

constexpr std::array<const char*, 4> kClearDangling = {
    "UPDATE export.turns SET app_id = NULL\nWHERE app_id NOT IN (SELECT id FROM export.apps)",
    "UPDATE export.turns SET prompt_id = NULL\nWHERE prompt_id NOT IN (SELECT id FROM export.prompts)",
    "UPDATE export.prompts SET app_id = NULL\nWHERE app_id NOT IN (SELECT id FROM export.apps)",
    "UPDATE export.prompts SET root_id = NULL\nWHERE root_id NOT IN (SELECT id FROM export.prompts)",
};

using RowCounts = std::vector<std::int64_t>;

// The rows of every library table in one schema of the connection.
Result<RowCounts> count_rows(Connection& db, std::string_view schema) {
  RowCounts counts;
  for (const auto& step : kCopyPlan) {
    TRY(n, query_int(db, "SELECT count(*) FROM " + std::string(schema) + "." + step.table));
    counts.push_back(n);
  }
  return counts;
}

// The written file read back as someone opening it will: the current
// version and the rows that were written.
Result<void> check_written(const fs::path& destination, const RowCounts& expected) {
  auto unreadable = [] { return fail(std::string(kExportUnreadableText)); };
  auto db = open_outside_file(destination.string(), true);
  if (!db) return unreadable();
  auto version = query_int(*db, "PRAGMA user_version");
  if (!version || *version != kSchemaVersion) return unreadable();
  auto counts = count_rows(*db, "main");
  if (!counts || *counts != expected) return unreadable();
  return {};
}

// The destination is the library itself, or one of its journal files:
// replacing it would cut the running library from its own log.
bool is_library_file(const fs::path& destination, const std::string& library) {
  if (library.empty() || library == ":memory:" || library.rfind("file:", 0) == 0) return false;
  struct stat target {};
  if (::stat(destination.c_str(), &target) != 0) return false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    struct stat own {};
    if (::stat((library + suffix).c_str(), &own) == 0 && own.st_dev == target.st_dev &&
        own.st_ino == target.st_ino)
      return true;
  }
  return false;
}

// Copies the rows of main.<table> that meet the condition into
// export.<table>, with every owner written as ''. Table names and
// conditions come only from the copy plan.
Result<void> copy_owner_rows(Connection& db, std::string_view table, std::string_view condition) {
  auto names = fetch_rows(db, "SELECT name FROM pragma_table_info('" + std::string(table) + "', 'main')");
  if (!names) return std::unexpected(names.error());
  std::string columns;
  std::string values;
  for (const auto& row : *names) {
    auto name = read_text(row, 0);
    if (!name) return std::unexpected(name.error());
    std::string quoted = "\"" + *name + "\"";
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += quoted;
    values += *name == "owner" ? std::string("''") : quoted;
  }
  std::string sql = "INSERT OR REPLACE INTO export." + std::string(table) + " (" + columns + ") SELECT " +
                    values + " FROM main." + std::string(table) + " WHERE " + std::string(condition);
  return execute_batch(db, sql);
}

// Detaches the export schema when dropped (after any rollback).
struct ExportDetach {
  Connection* db;
  ~ExportDetach() {
    if (db) (void)execute_batch(*db, "DETACH DATABASE export");
  }
};

// A library database shared by several owners: only the owner's rows, in a
// file that looks like a one-person library.
Result<void> export_owner_rows(Connection& db, const std::string& target, RowCounts& counts) {
  {
    auto out = Connection::open(target);
    if (!out) return std::unexpected(out.error());
    TRY_VOID(init_schema(*out));
    TRY_VOID(fetch_rows(*out, "PRAGMA journal_mode = DELETE"));
  }
  TRY_VOID(execute_sql(db, "ATTACH DATABASE ?1 AS export", {cell_text(target)}));
  ExportDetach detach{&db};
  {
    auto tx = TransactionGuard::begin(db);
    if (!tx) return std::unexpected(tx.error());
    TRY_VOID(execute_batch(db, "PRAGMA defer_foreign_keys = ON"));
    for (const auto& step : kCopyPlan) TRY_VOID(copy_owner_rows(db, step.table, step.condition));
    for (const char* clear : kClearDangling) TRY_VOID(execute_batch(db, clear));
    TRY(written, count_rows(db, "export"));
    counts = std::move(written);
    TRY_VOID(tx->commit());
  }
  detach.db = nullptr;
  return execute_batch(db, "DETACH DATABASE export");
}

}  // namespace

Result<void> SqliteStore::export_library(const std::string& path) {
  auto destination = absolute_path(path);
  if (!destination) return std::unexpected(destination.error());
  std::error_code ec;
  if (fs::is_directory(*destination, ec)) return fail(std::string(kDestinationFolderText));
  if (is_library_file(*destination, shared_->path)) return fail(std::string(kDestinationLibraryText));
  // The note is made before the temporary and names it as soon as it
  // exists.
  TRY(note, ExportNote::create(shared_->path));
  auto temp = ExportTemp::create(*destination);
  if (!temp) return std::unexpected(temp.error());
  TRY_VOID(note.name(temp->path()));
  RowCounts expected;
  {
    auto db = lock_connection();
    if (owner_.empty()) {
      TRY_VOID(execute_sql(db.db(), "VACUUM INTO ?1", {cell_text(temp->path())}));
      TRY(counts, count_rows(db.db(), "main"));
      expected = std::move(counts);
    } else {
      TRY_VOID(export_owner_rows(db.db(), temp->path(), expected));
    }
  }
  TRY_VOID(temp->put_in_place(*destination));
  if (auto ok = check_written(*destination, expected); !ok) {
    remove_database_files(*destination);
    return ok;
  }
  return {};
}

}  // namespace doskel::store
